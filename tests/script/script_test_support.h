// Compiling DROX text in a test: the text is written to a file of a fresh
// temporary directory, loaded into a new ScriptContext and compiled; the
// compiled records stay for the test to look at, and every output line is
// collected.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "script/script_compiler.h"
#include "script/script_records.h"
#include "script/script_run.h"
#include "script/source_store.h"
#include "temp_home.h"

class ScriptCompileTest : public testing::Test {
protected:
    void TearDown() override
    {
        FreeScriptContext(ctx_);
        ctx_ = nullptr;
    }

    // Compiles text as the file "t.drx". With run set, main runs after a
    // compile without errors. Answers the module's index (-1 when not loaded).
    int32_t Compile(const std::string &text, bool run = false)
    {
        FreeScriptContext(ctx_);
        lines_.clear();
        home_.write("t.drx", text);
        path_ = home_.sub("t.drx");
        ctx_ = NewScriptContext();
        EXPECT_NE(ctx_, nullptr);
        ctx_->LineSink = &ScriptCompileTest::Collect;
        ctx_->LineSinkCookie = &lines_;
        int32_t module = LoadSourceFile(ctx_, path_.c_str());
        if (module < 0)
            return module;
        CopyText(ctx_->Modules[module].Name, sizeof ctx_->Modules[module].Name, "t.drx");
        ctx_->CurrentModuleIndex = module;
        CopyText(ctx_->FileName, sizeof ctx_->FileName, "t.drx");
        ctx_->RunAfterCompile = run ? 1 : 0;
        if (!script_dir_.empty())
            CopyText(ctx_->ScriptDirectory, sizeof ctx_->ScriptDirectory, script_dir_.c_str());
        CompileSourceModuleRecords(ctx_, module);
        return module;
    }

    // The output lines after "Compiling:t.drx", the totals line included.
    std::vector<std::string> Diagnostics() const
    {
        std::vector<std::string> out;
        for (const std::string &line : lines_) {
            if (line != "Compiling:t.drx")
                out.push_back(line);
        }
        return out;
    }

    VariableRecord *Global(const char *name) { return Variable(&ctx_->FileScope, name); }
    static VariableRecord *Variable(const ScopeRecord *scope, const char *name)
    {
        LookupResult r = SYM_FindInScope(scope, name);
        return r.Kind == kFoundVariable ? static_cast<VariableRecord *>(r.Found) : nullptr;
    }
    FunctionRecord *Function(const char *name) { return SYM_FindCallable(&ctx_->FileScope, name); }
    TypedefRecord *Typedef(const char *name) { return SYM_FindTypedef(&ctx_->FileScope, name); }

    // The little-endian value of a variable's storage (at most 4 bytes).
    int64_t Value(const VariableRecord *var, uint32_t offset = 0, uint32_t size = 4)
    {
        const uint8_t *bytes = SYM_StorageBytes(ctx_, var->Address + offset, size);
        if (bytes == nullptr)
            return -1;
        uint32_t v = 0;
        for (uint32_t i = 0; i < size; ++i)
            v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        return v;
    }
    std::string Text(ScriptAddr addr)
    {
        const uint8_t *bytes = SYM_StorageBytes(ctx_, addr, 1);
        return bytes ? std::string(reinterpret_cast<const char *>(bytes)) : std::string("<bad address>");
    }

    static void Collect(void *cookie, const char *line)
    {
        static_cast<std::vector<std::string> *>(cookie)->push_back(line);
    }

    TempHome home_;
    std::string path_;
    std::string script_dir_;  // the script directory of the compile (none when empty)
    ScriptContext *ctx_ = nullptr;
    std::vector<std::string> lines_;
};
