#pragma once

class QApplication;

// Everything the program does once its application object exists: the application's names and
// style, the single-instance check (a later instance raises the running one's window and returns
// 0), Qt's Russian translation from "translations" beside the program, the controller, the event
// loop and the orderly shutdown. Returns the program's exit code.
int RunMonitor(QApplication& app);
