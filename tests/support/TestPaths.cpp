#include "tests/support/TestPaths.h"

#include <QProcessEnvironment>

namespace test_support {

QString StandinPath()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("VNT_STANDIN"));
}

} // namespace test_support
