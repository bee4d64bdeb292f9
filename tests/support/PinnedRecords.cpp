/*
 * Converts between pinned-record text and CBoundAgentRecord in both directions with FromString and
 * ToString, keeping the list order.
 */
#include "tests/support/PinnedRecords.h"

namespace test_support {

std::vector<CBoundAgentRecord> PinnedRecords(const QStringList& texts)
{
    std::vector<CBoundAgentRecord> records;
    for (const QString& text : texts)
        records.push_back(CBoundAgentRecord::FromString(text));
    return records;
}

QStringList PinnedTexts(const std::vector<CBoundAgentRecord>& records)
{
    QStringList texts;
    for (const CBoundAgentRecord& record : records)
        texts.append(record.ToString());
    return texts;
}

} // namespace test_support
