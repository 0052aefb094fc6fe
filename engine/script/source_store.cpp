// The source store: up to 100 named modules of at most 30000 numbered lines of
// at most 299 characters, each module one text block and one line array.
#include "script/source_store.h"

#include <cstdlib>
#include <cstring>

#include "core/platform/files.h"
#include "core/platform/text.h"

namespace {

// The loaders set OwnerKey as their last step, so a module still being filled answers false here
// although its slot already has its blocks.
bool SlotInUse(const SourceModule &m)
{
    return m.OwnerKey != nullptr;
}

void ClearSlot(SourceModule &m)
{
    // Leaves OwnerKey and Text null, the state ClaimSourceModule looks for. Nothing is freed here;
    // ReleaseSourceModule frees both blocks before it calls this.
    std::memset(static_cast<void *>(&m), 0, sizeof m);
}

// Fills a slot whose links are the caller's business. Setting InUse is what takes the slot out of
// the answers of FreeSourceLineSlot.
void StoreLineText(SourceModule *module, SourceLine *line, const char *text)
{
    CopyText(line->Text, kSourceLineWidth, text);
    size_t len = std::strlen(line->Text);
    line->Length = static_cast<uint8_t>(len);
    line->Flag = 0;
    line->InUse = 1;
    module->LineCount++;
    module->Changed = 1;
}

SourceLine *LineOfSlot(SourceModule *module, int32_t slot)
{
    // The end mark -1 comes out as null here, which is how walks along Next and Prev end. The
    // bound is the constant while the array is sized from ctx->LineCapacity, so that value must
    // not be smaller.
    if (slot < 0 || slot >= kSourceLineCapacity || module->Lines == nullptr)
        return nullptr;
    return &module->Lines[slot];
}

} // namespace

// Answers a slot with both blocks allocated and its lines unlinked, or -1 when no slot or no
// memory is left. The caller still has to set the name and, once the module is filled, the
// OwnerKey.
int32_t ClaimSourceModule(ScriptContext *ctx)
{
    for (int32_t i = 0; i < kSourceModuleSlots; ++i) {
        SourceModule &m = ctx->Modules[i];
        // Text is tested as well because a module being loaded has no key yet; without the test a
        // second claim could take the same slot.
        if (SlotInUse(m) || m.Text != nullptr)
            continue;
        // calloc leaves untouched pages unmapped, so a module costs what its
        // lines fill, not the whole 9,000,000 bytes.
        m.Text = static_cast<char *>(std::calloc(static_cast<size_t>(ctx->LineCapacity), ctx->LineWidth));
        if (m.Text == nullptr)
            return -1;
        m.Lines = static_cast<SourceLine *>(std::calloc(static_cast<size_t>(ctx->LineCapacity), sizeof(SourceLine)));
        if (m.Lines == nullptr) {
            std::free(m.Text);
            // Text must go back to null, or the slot would count as taken and keep a pointer to
            // freed memory.
            m.Text = nullptr;
            return -1;
        }
        m.Counter = 0;
        for (int32_t j = 0; j < ctx->LineCapacity; ++j) {
            SourceLine &line = m.Lines[j];
            line.Text = m.Text + static_cast<size_t>(j) * ctx->LineWidth;
            line.Prev = -1;
            line.Next = -1;
        }
        m.FirstLine = nullptr;
        m.LineCount = 0;
        m.InsertPos = 0;
        m.Counters[0] = m.Counters[1] = 0;
        m.Changed = 0;
        return i;
    }
    return -1;
}

// The name is tried first; the key decides only when the name is null, empty or not found.
void ReleaseSourceModule(ScriptContext *ctx, const void *owner_key, const char *name)
{
    int32_t index = -1;
    if (name != nullptr && name[0] != '\0') {
        for (int32_t i = 0; i < kSourceModuleSlots; ++i) {
            // Testing Text rather than the key lets a load that failed halfway be found by its
            // name.
            if (ctx->Modules[i].Text != nullptr && QRV_StrICmp(ctx->Modules[i].Name, name) == 0) {
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        index = FindSourceModuleByKey(ctx, owner_key);
    if (index < 0)
        return;
    SourceModule &m = ctx->Modules[index];
    if (m.File != nullptr)
        std::fclose(m.File);
    std::free(m.Text);
    std::free(m.Lines);
    ClearSlot(m);
    // The first module that still has an owner ends the function, so StoreModule is reset only
    // when none is left.
    for (const SourceModule &other : ctx->Modules) {
        if (SlotInUse(other))
            return;
    }
    ctx->StoreModule = -1;
}

int32_t FindSourceModule(ScriptContext *ctx, const char *name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < kSourceModuleSlots; ++i) {
        if (QRV_StrICmp(ctx->Modules[i].Name, name) == 0)
            return i;
    }
    return -1;
}

int32_t FindSourceModuleByKey(ScriptContext *ctx, const void *owner_key)
{
    // Free slots have a null key, so a search for null would match the first of them.
    if (owner_key == nullptr)
        return -1;
    for (int32_t i = 0; i < kSourceModuleSlots; ++i) {
        if (ctx->Modules[i].OwnerKey == owner_key)
            return i;
    }
    return -1;
}

SourceModule *SourceModuleOfKey(ScriptContext *ctx, const void *owner_key)
{
    int32_t i = FindSourceModuleByKey(ctx, owner_key);
    return i < 0 ? nullptr : &ctx->Modules[i];
}

SourceModule *GetSourceModule(ScriptContext *ctx, int32_t index)
{
    // A slot without an owner is refused, so a module is not handed out while it is still loading.
    // SourceModuleName checks the range only and gives an empty name for a cleared slot.
    if (index < 0 || index >= kSourceModuleSlots || !SlotInUse(ctx->Modules[index]))
        return nullptr;
    return &ctx->Modules[index];
}

const char *SourceModuleName(ScriptContext *ctx, int32_t index)
{
    if (index < 0 || index >= kSourceModuleSlots)
        return nullptr;
    return ctx->Modules[index].Name;
}

void ClearSourceStore(ScriptContext *ctx)
{
    for (SourceModule &m : ctx->Modules)
        ClearSlot(m);
}

const char *SourceIncludeDirectory(ScriptContext *ctx, int32_t n)
{
    return nullptr;
}

int32_t LoadSourceFile(ScriptContext *ctx, const char *file_name)
{
    int32_t index = ClaimSourceModule(ctx);
    if (index < 0)
        return -1;
    ctx->StoreModule = index;
    SourceModule *m = &ctx->Modules[index];
    // The name goes in before the open because the failure path passes it to ReleaseSourceModule;
    // the key is not set until the end.
    CopyText(m->Name, sizeof m->Name, file_name);
    m->File = CwdOpenFile(file_name, "r");
    if (m->File == nullptr) {
        ReleaseSourceModule(ctx, nullptr, m->Name);
        return -1;
    }
    char line[kSourceLineWidth];
    SourceLine *previous = nullptr;
    // fgets takes at most LineWidth - 1 characters, so with a width of 300 a line of 400 is stored
    // as 299 and then 101. LineWidth must not exceed the size of the local array.
    while (m->LineCount < ctx->LineCapacity && std::fgets(line, ctx->LineWidth, m->File) != nullptr) {
        // Scripts are read as text: a CR before the line end is dropped.
        size_t len = std::strlen(line);
        if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
            line[len - 2] = '\n';
            line[len - 1] = '\0';
        }
        // Chaining behind the line just stored avoids the walk in AppendSourceLine, which would
        // add up to about 450 million steps for 30000 lines.
        SourceLine *stored = previous == nullptr ? AppendSourceLine(ctx, m, line)
                                                 : InsertSourceLine(ctx, m, previous, line);
        if (stored == nullptr)
            break;
        previous = stored;
    }
    // StoreLineText raised the flag for each line; a freshly loaded module counts as unchanged.
    m->Changed = 0;
    std::fclose(m->File);
    m->File = nullptr;
    // The key is the pointer, not the characters: a later lookup needs the same address, not an
    // equal string.
    m->OwnerKey = file_name;
    return index;
}

int32_t LoadSourceBuffer(ScriptContext *ctx, const char *text)
{
    // A second buffer is refused until the first one has been released.
    if (FindSourceModule(ctx, "buffer") >= 0 || text == nullptr)
        return -1;
    int32_t index = ClaimSourceModule(ctx);
    if (index < 0) {
        ReleaseSourceModule(ctx, nullptr, "buffer");
        return -1;
    }
    ctx->StoreModule = index;
    SourceModule *m = &ctx->Modules[index];
    CopyText(m->Name, sizeof m->Name, "buffer");
    // The line is split in a buffer of the call's own (one process-wide
    // buffer would make two loads on two threads trample each other).
    char line[kSourceLineWidth];
    SourceLine *previous = nullptr;
    const char *p = text;
    while (*p != '\0' && m->LineCount < ctx->LineCapacity) {
        size_t len = 0;
        // Stops one short of the width to leave room for the terminator; the rest of an overlong
        // line becomes the next stored line.
        while (p[len] != '\0' && p[len] != '\r' && p[len] != '\n' && len < static_cast<size_t>(ctx->LineWidth - 1))
            ++len;
        for (size_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            // The byte is compared as unsigned so that values above 127 are kept. Tabs and other
            // control characters turn into blanks.
            line[i] = c < ' ' ? ' ' : static_cast<char>(c);
        }
        line[len] = '\0';
        p += len;
        // The whole run of line ends is skipped, so "a\r\n\r\nb" is stored as the two lines a and
        // b.
        while (*p == '\r' || *p == '\n')
            ++p;
        SourceLine *stored = previous == nullptr ? AppendSourceLine(ctx, m, line)
                                                 : InsertSourceLine(ctx, m, previous, line);
        if (stored == nullptr)
            break;
        previous = stored;
    }
    m->Changed = 0;
    m->OwnerKey = text;
    return index;
}

void CloseSourceFile(ScriptContext *ctx, const void *owner_key)
{
    SourceModule *m = SourceModuleOfKey(ctx, owner_key);
    if (m != nullptr && m->File != nullptr) {
        std::fclose(m->File);
        m->File = nullptr;
    }
}

SourceLine *AppendSourceLine(ScriptContext *ctx, SourceModule *module, const char *text)
{
    if (module == nullptr || module->Lines == nullptr)
        return nullptr;
    if (module->FirstLine == nullptr) {
        SourceLine *line = &module->Lines[0];
        line->Prev = -1;
        line->Next = -1;
        StoreLineText(module, line, text);
        module->FirstLine = line;
        return line;
    }
    // Append after the last line of the chain.
    SourceLine *last = module->FirstLine;
    for (SourceLine *next = NextSourceLine(module, last); next; next = NextSourceLine(module, next))
        last = next;
    int32_t slot = FreeSourceLineSlot(module);
    if (slot < 0)
        return nullptr;
    SourceLine *line = &module->Lines[slot];
    // Links are slot numbers; the highest, 29999, fits in 16 bits.
    line->Prev = static_cast<int16_t>(SourceLineIndex(module, last));
    line->Next = -1;
    last->Next = static_cast<int16_t>(slot);
    StoreLineText(module, line, text);
    return line;
}

SourceLine *InsertSourceLine(ScriptContext *ctx, SourceModule *module, SourceLine *after, const char *text)
{
    if (module == nullptr || module->Lines == nullptr)
        return nullptr;
    // A null position means the end of the module, not its front.
    if (module->FirstLine == nullptr || after == nullptr)
        return AppendSourceLine(ctx, module, text);
    int32_t slot = FreeSourceLineSlot(module);
    if (slot < 0)
        return nullptr;
    SourceLine *line = &module->Lines[slot];
    int32_t after_slot = SourceLineIndex(module, after);
    // The old successor has to be copied before after->Next is overwritten, or the rest of the
    // chain would be lost.
    line->Next = after->Next;
    line->Prev = static_cast<int16_t>(after_slot);
    after->Next = static_cast<int16_t>(slot);
    if (SourceLine *following = LineOfSlot(module, line->Next))
        following->Prev = static_cast<int16_t>(slot);
    StoreLineText(module, line, text);
    return line;
}

SourceLine *NextSourceLine(SourceModule *module, const SourceLine *line)
{
    if (module == nullptr || line == nullptr)
        return nullptr;
    return LineOfSlot(module, line->Next);
}

SourceLine *PrevSourceLine(SourceModule *module, const SourceLine *line)
{
    if (module == nullptr || line == nullptr)
        return nullptr;
    return LineOfSlot(module, line->Prev);
}

SourceLine *SourceLineAt(SourceModule *module, int32_t n)
{
    if (module == nullptr || n < 0)
        return nullptr;
    SourceLine *line = module->FirstLine;
    for (int32_t i = 0; i < n && line != nullptr; ++i)
        line = NextSourceLine(module, line);
    return line;
}

int32_t SourceLineIndex(const SourceModule *module, const SourceLine *line)
{
    if (module == nullptr || line == nullptr || module->Lines == nullptr)
        return -1;
    if (line < module->Lines || line >= module->Lines + kSourceLineCapacity)
        return -1;
    return static_cast<int32_t>(line - module->Lines);
}

int32_t FreeSourceLineSlot(const SourceModule *module)
{
    if (module == nullptr || module->Lines == nullptr)
        return -1;
    // Lines are never removed one by one, so the slots below the line count
    // are all in use and the first free slot is usually right there.
    if (module->LineCount >= 0 && module->LineCount < kSourceLineCapacity && !module->Lines[module->LineCount].InUse)
        return module->LineCount;
    for (int32_t i = 0; i < kSourceLineCapacity; ++i) {
        if (!module->Lines[i].InUse)
            return i;
    }
    return -1;
}

int32_t CountSourceLines(const SourceModule *module)
{
    int32_t count = 0;
    // NextSourceLine takes a non-const module; nothing is written through this pointer.
    SourceModule *m = const_cast<SourceModule *>(module);
    for (SourceLine *line = m ? m->FirstLine : nullptr; line; line = NextSourceLine(m, line))
        ++count;
    return count;
}
