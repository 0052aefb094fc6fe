/* A host written in C: it includes corvadb.h, links -lcorvadb, starts an
 * instance on a fresh home, runs "help;", reads the rows through the
 * statement object and shuts down. Exit status 0 when everything held. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "corvadb.h"

/* Every failed check adds one and the run goes on, so a single run reports all the checks that
   fail; main turns any count above zero into exit status 1. */
static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "c_host: %s\n", what);
        ++failures;
    }
}

/* Called by nftw for each entry. remove() deletes files as well as empty directories, and a
   non-zero answer from it ends the walk. */
static int remove_entry(const char *path, const struct stat *sb, int flag, struct FTW *ftw)
{
    (void)sb;
    (void)flag;
    (void)ftw;
    return remove(path);
}

int main(void)
{
    /* mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
       pointer to a literal. */
    char home[] = "/tmp/corvadb_c_host_XXXXXX";
    char db[64];
    UserSlot *inst;

    if (mkdtemp(home) == NULL)
        return 2;
    /* The home path has 26 characters; with "/db" and the terminator that makes 30 of the 64
       bytes. */
    snprintf(db, sizeof db, "%s/db", home);
    if (mkdir(db, 0755) != 0)
        return 2;

    /* The NULL-object answers come before any instance exists. */
    check(Count(NULL) == 0, "Count(NULL)");
    check(IntData(NULL, "x") == -2, "IntData(NULL)");
    check(DoubleData(NULL, "x") == -2.0, "DoubleData(NULL)");
    check(strcmp(Data(NULL, "x"), "") == 0, "Data(NULL)");
    check(Next(NULL) == NULL, "Next(NULL)");

    inst = ZORQ_CreateVelquorInstance();
    check(inst != NULL, "ZORQ_CreateVelquorInstance");
    if (inst != NULL) {
        ZORQ_NoNetworkMode(inst);
        check(ZORQ_IsLocalClientMode(inst) == 1, "local mode");
        if (ZORQ_StartVelquor(inst, home, "", "") == NULL) {
            /* A constant 0 always fails; it is the way to print the instance's own status text as
               the reason. */
            check(0, ZORQ_GetInstanceStat(inst));
        } else {
            VELQUOR_OBJECT *obj = NewObject(inst);
            check(obj != NULL, "NewObject");
            if (obj != NULL) {
                int32_t type;
                int64_t rows, seen = 0;
                check(ZORQ_SetOwnerAccess(obj) == 1, "ZORQ_SetOwnerAccess");
                type = Exec(obj, "help;");
                check(type == 69, "help; statement type");
                rows = Count(obj);
                check(rows == 38, "help; row count");
                check(strcmp(FieldName(obj, 1), "help") == 0, "help; column name");
                /* Next is called before the first read, so its first answer is the first row.
                   Inside the loop seen is the zero-based row index: 0 for the first row, 37 for
                   the last of 38. */
                while (Next(obj) != NULL) {
                    const char *line = DataByFno(obj, 1);
                    if (seen == 0)
                        check(strcmp(line, "help  <topic>") == 0, "first help line");
                    if (seen == rows - 1)
                        check(strcmp(line, "QUIT") == 0, "last help line");
                    ++seen;
                }
                check(seen == rows, "rows read with Next");
                check(ZORQ_Count(obj) == rows, "ZORQ_Count twin");
                printf("help; gave %lld rows: %s\n", (long long)rows, Status(obj));
                FreeObject(obj);
            }
            check(ZORQ_StopVelquor(inst) == 1, "ZORQ_StopVelquor");
        }
        ZORQ_DeleteInstance(inst);
    }
    /* FTW_DEPTH visits a directory after its contents, without which remove() would meet
       directories that are not empty; FTW_PHYS keeps the walk from following symbolic links. */
    nftw(home, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return failures == 0 ? 0 : 1;
}
