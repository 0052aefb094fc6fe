// What tells whether a file has changed since it was last read: its identity,
// size and change times. A cache built from a file's contents keeps the stamp
// taken before the read and trusts its copy only while the file's stamp is
// still the same.
//
// Timestamps advance in clock ticks, so a write in the tick of a read can
// leave the stamp unchanged. A stamp therefore counts as settled only when the
// file's last change lies a full second before the moment the stamp was
// taken: only the contents of a settled file may be kept.
#pragma once
#include <cstdint>

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool settled = false;  // last change a second or more before the stamp

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
};

// The stamp of the file the name resolves to (as every file wrapper resolves
// names). false when there is no such file.
bool ReadFileStamp(const char *name, FileStamp *stamp);

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/platform/change_page.h"
#include "core/platform/fork_guard.h"
#include "core/platform/paths.h"

// What was read from files, kept by the file's absolute name and a key of the
// reader's own, each with what showed the file unchanged since: the mark of
// its slot on the home's change page (no system call to compare) and, for a
// file that had settled, its stamp. Thread-safe; emptied whole when it
// reaches its limit.
template <class Value>
class KeptFileReads {
public:
    explicit KeptFileReads(size_t limit) : limit_(limit) {}

    // Makes a child forked while another thread uses the copies find them
    // free; for an object that lives as long as the process (a namespace-scope
    // one, guarded by an initializer beside it).
    bool GuardAcrossFork() { return QRV_GuardAcrossFork(mutex_); }

    // The value for key read from file (a name as the file wrappers take it),
    // from the kept copy while the file's change mark or stamp is unchanged,
    // otherwise from read(Value *) (false: nothing read). The value is kept
    // when no change of the file began during the read, or when the file had
    // settled and its stamp did not change during the read.
    template <class Read>
    bool Get(const char *file, const std::string &key, Value *out, Read read)
    {
        if (RecentByPlace(file, key, out))
            return true;
        const QRV_MarkPlace place = QRV_FindMarkPlace(file);
        const uint64_t mark = QRV_PlaceMark(place);
        std::string whole = WholeKey(file, key);
        if (mark != 0 && KeptByMark(whole, mark, out)) {
            NoteRecent(file, key, place, mark, *out);
            return true;
        }
        FileStamp before;
        bool stamped = ReadFileStamp(file, &before);
        if (stamped && KeptByStamp(whole, before, mark, out))
            return true;
        if (!read(out))
            return false;
        Entry entry;
        entry.value = *out;
        entry.stamp = before;
        entry.mark = mark != 0 && QRV_PlaceMark(place) == mark ? mark : 0;
        FileStamp after;
        entry.stamped = entry.mark == 0 && stamped && before.settled && ReadFileStamp(file, &after) && after == before;
        if (entry.mark != 0 || entry.stamped) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (kept_.size() >= limit_)
                kept_.clear();
            kept_[whole] = entry;
        }
        if (entry.mark != 0)
            NoteRecent(file, key, place, entry.mark, entry.value);
        return true;
    }

    // The kept value for key only, without reading the file: true while its
    // change mark or stamp is the one the value was kept with.
    bool Peek(const char *file, const std::string &key, Value *out)
    {
        if (RecentByPlace(file, key, out))
            return true;
        const uint64_t mark = QRV_ChangeMark(file);
        std::string whole = WholeKey(file, key);
        if (mark != 0 && KeptByMark(whole, mark, out))
            return true;
        FileStamp now;
        return ReadFileStamp(file, &now) && KeptByStamp(whole, now, mark, out);
    }

    // Keeps value for key as what a read of file would give now, on the word
    // of mark: for a writer that knows the file's contents exactly because
    // it holds the one right to change them (every writer of the file takes
    // the same exclusive lock first) and has just changed them itself, with
    // mark (QRV_ChangeMark) read after its last change ended and before that
    // lock is let go. Nothing is kept on a mark of 0.
    void Put(const char *file, const std::string &key, const Value &value, uint64_t mark)
    {
        if (mark == 0)
            return;
        Entry entry;
        entry.value = value;
        entry.mark = mark;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (kept_.size() >= limit_)
                kept_.clear();
            kept_[WholeKey(file, key)] = entry;
        }
        NoteRecent(file, key, QRV_FindMarkPlace(file), mark, value);
    }

private:
    struct Entry {
        Value value{};
        FileStamp stamp;
        bool stamped = false;  // the stamp may vouch for the value
        uint64_t mark = 0;     // the change mark that vouches for it; 0 none
    };

    // The last values this thread was given on a mark's word, by the name
    // as it was asked for (with the thread directory a relative name is
    // resolved in): a statement asks for the same few files each time, and
    // resolving the name, putting the whole key together and taking the
    // lock cost more than the value's copy. A value stands only while the
    // mark it was vouched for by is the file's, as in the shared copy.
    // Each keeps where its mark is read (found with that text and
    // directory), so that a statement that finds its name there reads the
    // mark without looking the name up.
    struct Recent {
        const KeptFileReads *owner = nullptr;
        uint64_t mark = 0;
        QRV_MarkPlace place{nullptr, 0, 0};
        std::string dir;
        std::string file;
        std::string key;
        Value value{};
    };
    static constexpr size_t kRecent = 8;
    struct RecentRing {
        Recent entries[kRecent];
        size_t next = 0;
    };

    static RecentRing &Ring()
    {
        thread_local RecentRing ring;
        return ring;
    }

    // A name and key as asked for, measured once for every entry it is held
    // against: the lengths tell most entries apart before any byte is read.
    struct Asked {
        const char *file;
        size_t file_length;
        const std::string &key;
        bool absolute;
        Asked(const char *f, const std::string &k)
            : file(f), file_length(std::char_traits<char>::length(f)), key(k), absolute(IsAbsolutePath(f))
        {
        }
    };

    static bool SameRecent(const Recent &recent, const Asked &asked)
    {
        return recent.key.size() == asked.key.size() && recent.file.size() == asked.file_length &&
               recent.key == asked.key && recent.file.compare(0, asked.file_length, asked.file) == 0 &&
               (asked.absolute || recent.dir == CwdGetDir(nullptr, 0));
    }

    bool RecentByPlace(const char *file, const std::string &key, Value *out) const
    {
        const Asked asked(file, key);
        for (const Recent &recent : Ring().entries)
            if (recent.owner == this && recent.mark != 0 && SameRecent(recent, asked)) {
                if (QRV_PlaceMark(recent.place) != recent.mark)
                    return false;
                *out = recent.value;
                return true;
            }
        return false;
    }

    void NoteRecent(const char *file, const std::string &key, const QRV_MarkPlace &place, uint64_t mark,
                    const Value &value) const
    {
        RecentRing &ring = Ring();
        Recent *slot = nullptr;
        const Asked asked(file, key);
        for (Recent &recent : ring.entries)
            if (recent.owner == this && SameRecent(recent, asked))
                slot = &recent;
        if (slot == nullptr) {
            slot = &ring.entries[ring.next];
            ring.next = (ring.next + 1) % kRecent;
            slot->owner = this;
            slot->dir = IsAbsolutePath(file) ? "" : CwdGetDir(nullptr, 0);
            slot->file = file;
            slot->key = key;
        }
        slot->mark = mark;
        slot->place = place;
        slot->value = value;
    }

    static std::string WholeKey(const char *file, const std::string &key)
    {
        char full[kPathBufferSize];
        CwdResolvePath(file, full, sizeof full);
        return std::string(full) + '\n' + key;
    }

    bool KeptByMark(const std::string &whole, uint64_t mark, Value *out)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = kept_.find(whole);
        if (found == kept_.end() || found->second.mark != mark)
            return false;
        *out = found->second.value;
        return true;
    }

    // A settled stamp still the file's shows its bytes unchanged; the mark
    // read before the stamp then vouches for the value from now on.
    bool KeptByStamp(const std::string &whole, const FileStamp &stamp, uint64_t mark, Value *out)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = kept_.find(whole);
        if (found == kept_.end() || !found->second.stamped || !(found->second.stamp == stamp))
            return false;
        found->second.mark = mark;
        *out = found->second.value;
        return true;
    }

    size_t limit_;
    std::mutex mutex_;
    // Hashed: the names share long leading directories, which an ordered
    // map would compare again at every step of every look-up.
    std::unordered_map<std::string, Entry> kept_;
};
