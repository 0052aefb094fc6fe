// What the network tests share: instances started on their own temporary
// homes, a server run by the exports on 127.0.0.1 and a port the system
// picks, and the outcome of a statement in a form two runs compare by.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "corvadb.h"
#include "core/instance.h"
#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/statement.h"
#include "exec/query_result.h"
#include "exec/result_rows.h"
#include "statements/router.h"
#include "exec/startup.h"
#include "net/net_socket.h"
#include "store/field_list.h"
#include "store/table_object.h"
#include "temp_home.h"
#include "test_server.h"

// What a statement left behind: type, status, columns and rows.
struct Outcome {
    int32_t type;
    std::string status;
    std::vector<std::string> columns;  // name, type letter, width, decimals
    std::vector<std::string> rows;

    bool operator==(const Outcome &o) const
    {
        return type == o.type && status == o.status && columns == o.columns && rows == o.rows;
    }
};

inline std::ostream &operator<<(std::ostream &out, const Outcome &o)
{
    out << "type " << o.type << " status '" << o.status << "' columns";
    for (const std::string &c : o.columns)
        out << " [" << c << "]";
    out << " rows";
    for (const std::string &r : o.rows)
        out << " [" << r << "]";
    return out;
}

inline Outcome RunStatement(VELQUOR_OBJECT *obj, const char *text)
{
    Outcome o;
    QUERYRESULT *result = Execute(obj, text);
    o.type = obj->LastStatementType;
    o.status = obj->status_text;
    if (result == nullptr || IsEmptyResult(result))
        return o;
    for (recordinfo *item = result->RecList; item != nullptr; item = item->next)
        o.columns.push_back(std::string(RecordColumnName(item)) + " " + item->type + " " + std::to_string(item->width) + " " +
                            std::to_string(item->decimals));
    for (int64_t n = 1; n <= result->RowCount; ++n) {
        QUERYITEMSLIST *row = LoadChunkRow(result, n);
        std::string line;
        for (recordinfo *item = row; item != nullptr; item = item->next)
            line += std::string(item->value != nullptr ? item->value : "") + "|";
        o.rows.push_back(line);
    }
    return o;
}

// Tables big, big2, big3 ... (tables of them, each of rows records of one
// long field id) on the instance's home, and the ordinary user clerk
// (password clerkpw1) who runs the joins below over them.
inline void FillJoinTables(UserSlot *inst, int tables, int rows)
{
    VELQUOR_OBJECT *obj = NewVelquorObject(inst);
    ASSERT_EQ(RunStatement(obj, "login quorvane,tolvibe;").type, 32);
    for (int t = 1; t <= tables; ++t) {
        const std::string table = t == 1 ? "big" : "big" + std::to_string(t);
        ASSERT_EQ(RunStatement(obj, ("create table " + table + " (id long);").c_str()).type, 6);
        for (int i = 0; i < rows; ++i) {
            const std::string text = "insert into " + table + " (id) values (" + std::to_string(i) + ");";
            ASSERT_EQ(RunStatement(obj, text.c_str()).type, 10) << text;
        }
    }
    RunStatement(obj, "commit;");
    ASSERT_NE(RunStatement(obj, "add user clerk,clerkpw1,o;").type, 0);
    RunStatement(obj, "logout;");
    FreeVelquorObject(obj);
}

// A count over every combination of rows of the first tables of
// FillJoinTables that matches none: rows to the power tables steps of work.
inline std::string LongJoin(int tables)
{
    std::string from = "big";
    std::string sum = "big.id";
    for (int t = 2; t <= tables; ++t) {
        from += ", big" + std::to_string(t);
        sum += " + big" + std::to_string(t) + ".id";
    }
    return "select count(*) from " + from + " where " + sum + " = -1;";
}

// A stored DROX script of the default database under home that never ends:
// "run drox 'forever.drx';".
inline void WriteForeverScript(const std::string &home)
{
    std::filesystem::path procs = std::filesystem::path(home) / "db" / "default" / "storedproc";
    std::filesystem::create_directories(procs);
    std::ofstream(procs / "forever.drx") << "int main()\n{\n  while (1) { }\n  return 0;\n}\n";
}

// A started instance turned server, served by the connect-queue agent on a
// thread of its own until it goes.
class RunningServer {
public:
    RunningServer() : server_(std::make_unique<StartedInstance>()) {}
    ~RunningServer() { Stop(); }
    UserSlot *inst() { return server_->inst; }
    const std::string &home() const { return server_->home.path(); }

    // Serves from now on; the port the system picked.
    int32_t Start()
    {
        UserSlot *s = server_->inst;
        ZORQ_SetServerMode(s);
        QRV_SetServerAddress(s, QRV_htonl(0x7F000001), 0);
        ZORQ_StartServer(s);
        agent_ = std::thread([this, s] { agent_result_ = ZORQ_StartQuorvaneNetworkAgentConnectQ(s, "test"); });
        while (__atomic_load_n(&s->listening_socket, __ATOMIC_ACQUIRE) == 0)
            std::this_thread::yield();
        QrvSocketAddress bound{};
        EXPECT_EQ(QRV_SocketLocalAddress(s->listening_socket, &bound), 0);
        EXPECT_EQ(bound.address, QRV_htonl(0x7F000001));
        port_ = QRV_ntohs(bound.port);
        return port_;
    }
    void Stop()
    {
        if (!agent_.joinable())
            return;
        ZORQ_StopServer(server_->inst);
        agent_.join();
        EXPECT_EQ(agent_result_, 1);
    }
    int32_t port() const { return port_; }

private:
    std::unique_ptr<StartedInstance> server_;
    std::thread agent_;
    int agent_result_ = -1;
    int32_t port_ = 0;
};
