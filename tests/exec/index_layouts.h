// The index layouts a differential test runs its statements under, as the
// access-path tests build them: no index, an index of each tested field alone
// (ascending, then descending), and a composite index that keys each tested
// field first and another field after it. An index may narrow what a
// statement reads, never its rows.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

enum class IndexLayout { None, Ascending, Descending, Composite };

inline const IndexLayout kIndexLayouts[] = {IndexLayout::None, IndexLayout::Ascending, IndexLayout::Descending,
                                            IndexLayout::Composite};

// A tested field of a table; partner: the field after it in the composite key.
struct IndexedField {
    const char *index;
    const char *table;
    const char *field;
    const char *partner;
};

// The CREATE INDEX statements of the layout over the fields.
inline std::vector<std::string> IndexStatements(IndexLayout layout, const std::vector<IndexedField> &fields)
{
    std::vector<std::string> texts;
    if (layout == IndexLayout::None)
        return texts;
    for (const IndexedField &f : fields) {
        std::string keys = f.field;
        if (layout == IndexLayout::Composite)
            keys += std::string(", ") + f.partner;
        texts.push_back(std::string("create index ") + f.index + " on " + f.table + " (" + keys + ")" +
                        (layout == IndexLayout::Descending ? " desc" : "") + ";");
    }
    return texts;
}

inline const char *IndexLayoutText(IndexLayout layout)
{
    switch (layout) {
    case IndexLayout::None: return "NoIndex";
    case IndexLayout::Ascending: return "SingleFieldIndexes";
    case IndexLayout::Descending: return "DescendingIndexes";
    default: return "CompositeIndexes";
    }
}

inline std::string IndexLayoutName(const ::testing::TestParamInfo<IndexLayout> &info)
{
    return IndexLayoutText(info.param);
}

// How a failing test names its layout.
inline void PrintTo(IndexLayout layout, std::ostream *os)
{
    *os << IndexLayoutText(layout);
}
