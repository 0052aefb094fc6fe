// What one question to the system tells about a file: for an open stream, its
// identity, size and modification time together; for a name, its
// modification time. Callers that need several of these facts at once ask
// once instead of once per fact.
#pragma once
#include <cstdint>
#include <cstdio>

struct QRV_StreamFacts {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    int64_t size = -1;
    int64_t modified_ns = 0;  // nanoseconds since the epoch
};

// The facts of the stream's file as the system knows them now. false for a
// NULL stream or a system error.
bool QRV_ReadStreamFacts(FILE *fp, QRV_StreamFacts *facts);

// The modification time of what the name resolves to (as every file wrapper
// resolves names; a name that exists as written costs one stat). false when
// there is no such file.
bool QRV_FileModifiedNs(const char *name, int64_t *modified_ns);

// Now, by the clock the system dates files with: a file changed before this
// moment is never dated after it.
int64_t QRV_FileClockNowNs();
