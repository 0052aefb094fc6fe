// A session's random single-row changes of a table m (id long primary key,
// v number) in a key range of its own, beside a model of the rows it holds:
// the workers of the concurrency tests, in threads and in processes.
#pragma once
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>

using RowModel = std::map<long, long>;

// One round of 1 to 5 changes: INSERTs of new keys (next on), UPDATEs of v
// and DELETEs of keys the model holds, v below values. run executes a text
// and gives the statement's type (0: refused); each change the engine took
// goes into now. The INSERT names its fields, so that it holds after a field
// is added.
inline void RandomRowChanges(std::mt19937 &random, long values, long *next, RowModel *now,
                             const std::function<int32_t(const std::string &)> &run)
{
    constexpr int32_t kTypeInsert = 10;
    constexpr int32_t kTypeUpdate = 2;
    for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
        const int what = now->empty() ? 0 : static_cast<int>(random() % 3);
        const long v = static_cast<long>(random() % static_cast<unsigned long>(values));
        if (what == 0) {
            const long id = (*next)++;
            if (run("insert into m (id, v) values (" + std::to_string(id) + ", " + std::to_string(v) + ");") ==
                kTypeInsert)
                (*now)[id] = v;
            continue;
        }
        auto it = now->begin();
        std::advance(it, random() % now->size());
        const long id = it->first;
        if (what == 1 &&
            run("update m set v = " + std::to_string(v) + " where id = " + std::to_string(id) + ";") == kTypeUpdate)
            (*now)[id] = v;
        else if (what == 2 && run("delete from m where id = " + std::to_string(id) + ";") > 0)
            now->erase(id);
    }
}
