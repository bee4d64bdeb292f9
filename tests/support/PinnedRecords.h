#pragma once

#include "engine/BoundAgent.h"

#include <QStringList>

#include <vector>

namespace test_support {

// Pinned records written as in the settings file ("host,port,name,"), and back: one string
// compares a whole list in a test.
std::vector<CBoundAgentRecord> PinnedRecords(const QStringList& texts);
QStringList PinnedTexts(const std::vector<CBoundAgentRecord>& records);

} // namespace test_support
