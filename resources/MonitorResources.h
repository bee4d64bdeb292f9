#pragma once

// Registers the icons compiled into the resource library (":/res/..."). The library is static,
// so the linker keeps the resources only when something calls this. Safe to call any number
// of times, from the GUI thread.
void InitMonitorResources();
