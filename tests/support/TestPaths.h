#pragma once

#include <QString>

namespace test_support {

// Path of the stand-in Manager program, as CTest passes it in VNT_STANDIN.
QString StandinPath();

} // namespace test_support
