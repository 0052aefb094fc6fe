#include "store/vlr_switch.h"

#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/files.h"

int32_t VlrSetEnabled(int32_t flag)
{
    InitEngineTunables();
    g_tunables.vlr_enabled = flag != 0 ? 1 : 0;
    return static_cast<int32_t>(g_tunables.vlr_enabled);
}

int32_t VlrGetEnabled()
{
    return static_cast<int32_t>(g_tunables.vlr_enabled & 0xFFFFFFFF);
}

int32_t VlrFileExists(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    FILE *fp = CwdOpenFile(path, "rb");
    if (fp == nullptr)
        return 0;
    char magic[4] = {};
    size_t n = std::fread(magic, 1, sizeof magic, fp);
    std::fclose(fp);
    return (n == sizeof magic && std::memcmp(magic, "VLR1", sizeof magic) == 0) ? 1 : 0;
}
