/*
 * Writes small configuration files into a temporary home and checks the line reader and the
 * program start built on it. ReadConfigFile accepts keys between an 'entry' and an 'end' line and
 * stores their values in the session and the instance. GotoDatabaseHome picks the file by mode,
 * checks that the settings this mode needs are present, derives numeric ports and addresses where
 * a server is attached, and enters the home. Settings stay in place from one read to the next, so
 * a test that reads several files either counts on the kept values or clears them first.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/net_socket.h"
#include "security/config_file.h"
#include "security_fixture.h"

namespace {

class ConfigFileTest : public HomeTest {
protected:
    // Writes the file into the temporary home and reads it.
    int Read(const std::string &text, const char *name = "zorq.cfg")
    {
        home_.write(name, text);
        path_ = home_.sub(name);
        return ReadConfigFile(obj(), path_.c_str());
    }
    // The program directory is where the start began: here the temporary home.
    bool Goto(const char *home = nullptr, const char *address = nullptr, const char *port = nullptr)
    {
        CopyText(inst()->start_dir, sizeof inst()->start_dir, home_.path().c_str());
        return GotoDatabaseHome(obj(), home, address, port);
    }
    // Kept after Read so that ReaderCases can put the path into the expected message.
    std::string path_;
};

TEST_F(ConfigFileTest, ReaderCases)
{
    struct Case {
        const char *what;
        std::string text;
        int result;
        const char *message;  // %s stands for the file's path
    };
    // Too long for the setting inside a block, where it is refused, but harmless outside a block,
    // where lines are skipped whatever their length.
    const std::string long_value(300, 'v');
    const Case cases[] = {
        {"keys and blanks", "entry\n[DatabaseHome]   /data base/x  \n[serverportno] 8080\nend\n", 1, ""},
        {"misspelled key", "entry\n[DatabaseHome] /h\n[ServerPort] 1\nend\n", 0,
         "Error '[ServerPort]' at line number:3 in file '%s'"},
        {"key counted after lines outside blocks", "junk\n\nentry\n[Bogus] 1\nend\n", 0,
         "Error '[Bogus]' at line number:4 in file '%s'"},
        {"missing end", "entry\n[ServerName] a\nend\nentry\n[ServerName] b\n", 0,
         "No Matching 'END' found in file '%s' !!"},
        {"no entry", "[ServerName] a\nend\n", 0, "Keyword 'ENTRY' not found in config file '%s' !!"},
        {"entry with more on the line", "entry now\n[ServerName] a\nend\n", 0,
         "Keyword 'ENTRY' not found in config file '%s' !!"},
        {"empty file", "", 0, "Keyword 'ENTRY' not found in config file '%s' !!"},
        {"capitals, CR LF, blank line, end with words", "ENTRY\r\n[ServerName] s\r\n\r\nEnd of block\r\n", 1, ""},
        {"lines outside blocks ignored", "[Bogus] x\nentry\nend\nnot a key [Bogus]\n", 1, ""},
        {"overlong line refused", "entry\n[DatabaseHome] " + long_value + "\nend\n", 0,
         "Error '[DatabaseHome]' at line number:2 in file '%s'"},
        {"overlong line outside a block", long_value + "\nentry\nend\n", 1, ""},
        {"DROX step limit", "entry\n[droxsteplimit] 5000\nend\n", 1, ""},
        {"DROX step limit of 0 would be none", "entry\n[DroxStepLimit] 0\nend\n", 0,
         "Error '[DroxStepLimit]' at line number:2 in file '%s'"},
        {"DROX step limit below 0", "entry\n[DroxStepLimit] -7\nend\n", 0,
         "Error '[DroxStepLimit]' at line number:2 in file '%s'"},
        {"DROX step limit that is no number", "entry\n[DroxStepLimit] many\nend\n", 0,
         "Error '[DroxStepLimit]' at line number:2 in file '%s'"},
        {"DROX step limit beyond 32 bits", "entry\n[DroxStepLimit] 99999999999\nend\n", 0,
         "Error '[DroxStepLimit]' at line number:2 in file '%s'"},
        {"statement time limit", "entry\n[statementtimelimit] 30\nend\n", 1, ""},
        {"statement time limit of 0 is none", "entry\n[StatementTimeLimit] 0\nend\n", 1, ""},
        {"statement time limit below 0", "entry\n[StatementTimeLimit] -1\nend\n", 0,
         "Error '[StatementTimeLimit]' at line number:2 in file '%s'"},
        {"statement time limit that is no number", "entry\n[StatementTimeLimit] soon\nend\n", 0,
         "Error '[StatementTimeLimit]' at line number:2 in file '%s'"},
        {"idle transaction limit of 0 is none", "entry\n[idletransactionlimit] 0\nend\n", 1, ""},
        {"idle transaction limit below 0", "entry\n[IdleTransactionLimit] -5\nend\n", 0,
         "Error '[IdleTransactionLimit]' at line number:2 in file '%s'"},
        {"idle transaction limit that is no number", "entry\n[IdleTransactionLimit] later\nend\n", 0,
         "Error '[IdleTransactionLimit]' at line number:2 in file '%s'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Successful cases expect an empty status, so the message of the case before must not
        // linger.
        obj()->status_text[0] = '\0';
        EXPECT_EQ(Read(c.text), c.result);
        std::string expected = c.message;
        // Messages without a placeholder, such as the empty one, give npos and are compared as
        // they stand.
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, path_);
        EXPECT_EQ(Status(), expected);
    }
}

TEST_F(ConfigFileTest, ValuesKeepInnerAndTrailingBlanks)
{
    ASSERT_EQ(Read("entry\n[DatabaseHome]   /data base/x  \n[ServerName] \tname\n[serverportno] 8080\n"
                   "[ServerName] last\nend\n"),
              1);
    // Only the blanks between key and value are dropped; the two at the end belong to the
    // directory name.
    EXPECT_STREQ(obj()->home_dir, "/data base/x  ");
    EXPECT_STREQ(inst()->server_port_text, "8080");
    EXPECT_STREQ(inst()->server_name, "last");  // a key given twice keeps its last value

    // The file read above does not name this key, so the default must still stand.
    EXPECT_EQ(inst()->drox_step_limit, kDefaultDroxStepLimit);
    ASSERT_EQ(Read("entry\n[DroxStepLimit]  2500 \nend\n"), 1);
    EXPECT_EQ(inst()->drox_step_limit, 2500);

    EXPECT_EQ(inst()->statement_time_limit, kDefaultStatementTimeLimit);
    ASSERT_EQ(Read("entry\n[StatementTimeLimit] 2 \nend\n"), 1);
    EXPECT_EQ(inst()->statement_time_limit, 2);
    ASSERT_EQ(Read("entry\n[StatementTimeLimit] 0\nend\n"), 1);
    // 0 is stored as given and not replaced by the default, since for this limit it means none.
    EXPECT_EQ(inst()->statement_time_limit, 0);

    // Each limit keeps its own value.
    EXPECT_EQ(inst()->idle_transaction_limit, kDefaultIdleTransactionLimit);
    ASSERT_EQ(Read("entry\n[IdleTransactionLimit] 90\nend\n"), 1);
    EXPECT_EQ(inst()->idle_transaction_limit, 90);
    // The last file named only the idle limit. The 0 from the read before it must remain, as a
    // read touches just the keys it finds.
    EXPECT_EQ(inst()->statement_time_limit, 0);

    ASSERT_EQ(Read("entry\n[ServerName] \tname\nend\n"), 1);
    EXPECT_STREQ(inst()->server_name, "\tname");  // only blanks are dropped before a value
}

TEST_F(ConfigFileTest, EveryKeyFillsItsSetting)
{
    ASSERT_EQ(Read("entry\n[ServerIpAddress] 10.1.2.3\n[DatabaseHome] /h\n[ServerPortNo] 7000\n[ServerName] srv\n"
                   "[ParallelServerPortNo] 7001\n[MutexServerPortNo] 7002\n[LogServerIpAddress] 10.9.9.9\n"
                   "[LogServerPortNo] 7003\n[UseNetwork] yes\n[ParallelServerSecret] s3cr3t words\n"
                   "[ParallelServerAddress] 10.1.2.4\nend\n"),
              1);
    EXPECT_STREQ(inst()->parallel_secret, "s3cr3t words");
    EXPECT_STREQ(inst()->parallel_listen_text, "10.1.2.4");
    EXPECT_STREQ(inst()->server_address_text, "10.1.2.3");
    EXPECT_STREQ(obj()->home_dir, "/h");
    EXPECT_STREQ(inst()->server_port_text, "7000");
    EXPECT_STREQ(inst()->server_name, "srv");
    EXPECT_STREQ(inst()->parallel_port_text, "7001");
    EXPECT_STREQ(inst()->mutex_port_text, "7002");
    // The value given for [LogServerIpAddress] ends up in this field.
    EXPECT_STREQ(inst()->further_server_text, "10.9.9.9");
    // Nothing is derived or entered by the reader itself.
    EXPECT_EQ(inst()->server_port, 0);
    EXPECT_EQ(inst()->server_address, 0);

    // Keywords are matched whole and without case, brackets included. 'end' is one of them but
    // 'entry' is not, and "ends" shows that a matching beginning is not enough.
    for (const char *word : {"[SERVERIPADDRESS]", "[databasehome]", "[UseNetwork]", "[DROXSTEPLIMIT]", "END", "end"})
        EXPECT_EQ(IsConfigKeyword(word), 1) << word;
    for (const char *word : {"entry", "[ServerPort]", "DatabaseHome", "", "ends"})
        EXPECT_EQ(IsConfigKeyword(word), 0) << word;
}

TEST_F(ConfigFileTest, LastLineWithoutLineEndIsReadWhole)
{
    // The read fails for want of an 'end', yet the name is already stored: values are set line by
    // line and a failure does not take them back.
    EXPECT_EQ(Read("entry\n[ServerName] alpha beta"), 0);
    EXPECT_STREQ(inst()->server_name, "alpha beta");
    // The closing word counts even when the file stops right after it.
    EXPECT_EQ(Read("entry\n[ServerName] gamma\nend"), 1);
    EXPECT_STREQ(inst()->server_name, "gamma");
}

TEST_F(ConfigFileTest, MissingFileIsReported)
{
    std::string path = home_.sub("absent.cfg");
    EXPECT_EQ(ReadConfigFile(obj(), path.c_str()), 0);
    // The message repeats the path exactly as it was passed in.
    EXPECT_EQ(Status(), "Cannot read config file '" + path + "'");
}

TEST_F(ConfigFileTest, NumbersAndAddresses)
{
    struct AddressCase {
        const char *text;
        int64_t value;
    };
    const AddressCase addresses[] = {
        {"10.1.2.3", 0x0302010A}, {" 192.168.0.1 ", 0x0100A8C0}, {"1.2.3", 0},        {"1..3.4", 0x04030001},
        {"1234.1.1.1", 0},        {"300.1.1.1", 0},     {"1.2.3.4junk", 0x04030201}, {"", 0},
        {"1.2.3.256", 0},         {"1.2.3.2560", 0},    {"255.255.255.255", 0xFFFFFFFF},
    };
    for (const AddressCase &c : addresses)
        EXPECT_EQ(ConfigAddressValue(c.text), c.value) << c.text;
    EXPECT_EQ(ConfigNumberValue(" 8080 "), 8080);
    EXPECT_EQ(ConfigNumberValue("abc"), 0);
    EXPECT_EQ(ConfigNumberValue(""), 0);
    // Only decimal digits are read, so the value ends at the 'x'.
    EXPECT_EQ(ConfigNumberValue("0x10"), 0);
    // A number beyond 32 bits gives 0, the same as text that is no number; callers cannot tell
    // these from a real 0.
    EXPECT_EQ(ConfigNumberValue("99999999999"), 0);
}

TEST_F(ConfigFileTest, LocalModeFileSetsAndEntersTheHome)
{
    inst()->local_mode = 1;
    // The blank in the name makes sure that such a path gets from the file to the directory change
    // in one piece.
    home_.mkdir("data base");
    home_.write("zorq.cfg", "entry\n[DatabaseHome] " + home_.sub("data base") + "\nend\n");
    // The file's home replaces the one given to the start.
    ASSERT_TRUE(Goto("/no/such/home"));
    EXPECT_EQ(std::string(obj()->home_dir), home_.sub("data base"));
    EXPECT_EQ(ThreadDir(), home_.sub("data base"));
    EXPECT_EQ(inst()->server_address, 0);
}

TEST_F(ConfigFileTest, LocalModeWithoutFileNeedsNothing)
{
    inst()->local_mode = 1;
    std::string before = ThreadDir();
    ASSERT_TRUE(Goto("/no/such/home"));
    // The given home does not exist and the start still succeeds, because without a file it is
    // only kept and not looked at.
    EXPECT_STREQ(obj()->home_dir, "/no/such/home");
    EXPECT_EQ(ThreadDir(), before);  // the home is not entered without a file
}

TEST_F(ConfigFileTest, PerModeChecks)
{
    struct Case {
        const char *what;
        int mode;  // 0 client, 1 local, 2 server
        std::string file;
        bool known_address;  // the instance already holds a server address
        const char *message;
    };
    const std::string h = home_.path();
    // Each file leaves out one setting, or names a home that is not there, and supplies what the
    // earlier checks ask for, so the message shows which check refused. The parallel and mutex
    // ports are demanded only when the instance already holds an address.
    const Case cases[] = {
        {"home missing", 1, "entry\n[ServerName] s\nend\n", false,
         "Database directory name not found in the config file"},
        {"client without address", 0, "entry\n[DatabaseHome] " + h + "\n[ServerPortNo] 1\nend\n", false,
         "Server ip address not found in the config file"},
        {"client without port", 0, "entry\n[DatabaseHome] " + h + "\n[ServerIpAddress] 1.2.3.4\nend\n", false,
         "Server port number not found in the config file"},
        {"server without port", 2, "entry\n[DatabaseHome] " + h + "\n[ServerName] s\nend\n", false,
         "Server port number not found in the config file"},
        {"server without name", 2, "entry\n[DatabaseHome] " + h + "\n[ServerPortNo] 1\nend\n", false,
         "Server Name not found in the config file"},
        {"known address without parallel port", 2,
         "entry\n[DatabaseHome] " + h + "\n[ServerPortNo] 1\n[ServerName] s\n[MutexServerPortNo] 3\nend\n", true,
         "Parallel Server port number not found in the config file"},
        {"known address without mutex port", 2,
         "entry\n[DatabaseHome] " + h + "\n[ServerPortNo] 1\n[ServerName] s\n[ParallelServerPortNo] 2\nend\n", true,
         "Mutex Server port number not found in the config file"},
        {"home that does not exist", 1, "entry\n[DatabaseHome] " + h + "/absent\nend\n", false,
         "Can't find database home directory '%h/absent'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inst()->local_mode = c.mode == 1;
        inst()->server_mode = c.mode == 2;
        inst()->server_address = c.known_address ? 0x0100007F : 0;
        // All cases share one instance. The client case without an address leaves port text "1"
        // behind, and without this reset the next case, which lacks a port, would find that one
        // and not be refused.
        inst()->server_address_text[0] = inst()->server_port_text[0] = inst()->server_name[0] = '\0';
        inst()->parallel_port_text[0] = inst()->mutex_port_text[0] = '\0';
        obj()->home_dir[0] = '\0';
        // A server reads quorvane.cfg, the other modes read zorq.cfg.
        home_.write(c.mode == 2 ? "quorvane.cfg" : "zorq.cfg", c.file);
        EXPECT_FALSE(Goto());
        std::string expected = c.message;
        size_t at = expected.find("%h");
        if (at != std::string::npos)
            expected.replace(at, 2, h);
        EXPECT_EQ(Status(), expected);
    }
}

TEST_F(ConfigFileTest, ClientModeAttachesTheServer)
{
    // Without a file the start texts are used as they are.
    ASSERT_TRUE(Goto(nullptr, nullptr, nullptr));
    EXPECT_EQ(inst()->server_address, 0);

    home_.write("zorq.cfg", "entry\n[DatabaseHome] " + home_.path() +
                                "\n[ServerIpAddress] 10.1.2.3\n[ServerPortNo] 5000\nend\n");
    // The address and port passed in differ from those in the file, and the checks below expect
    // the file's values to win.
    ASSERT_TRUE(Goto(nullptr, "9.9.9.9", "1"));
    // Kept as the socket layer keeps it, and the address it connects to.
    EXPECT_EQ(inst()->server_address, 0x0A010203);
    QrvSocketAddress target = QRV_GetServerAddressRecord(inst());
    // The address record for connecting holds address and port in network byte order, hence the
    // conversions on the expected side.
    EXPECT_EQ(target.address, QRV_htonl(0x0A010203));
    EXPECT_EQ(target.port, QRV_htons(5000));
    EXPECT_EQ(inst()->server_port, 5000);
    EXPECT_EQ(ThreadDir(), home_.path());
}

TEST_F(ConfigFileTest, ServerModeReadsItsOwnFile)
{
    inst()->server_mode = 1;
    // zorq.cfg is not the server's file.
    home_.write("zorq.cfg", "entry\n[DatabaseHome] " + home_.path() + "\n[ServerPortNo] 1\n[ServerName] s\nend\n");
    // The zorq.cfg just written would be complete for a server with no address, so the failure can
    // only come from the other file being absent.
    EXPECT_FALSE(Goto());
    EXPECT_EQ(Status(), "Cannot read config file 'quorvane.cfg'");

    home_.write("quorvane.cfg", "entry\n[DatabaseHome] " + home_.path() +
                                    "\n[ServerPortNo] 6000\n[ServerName] alpha\n[ParallelServerPortNo] 6001\n"
                                    "[MutexServerPortNo] 6002\n[ServerIpAddress] 127.0.0.1\nend\n");
    ASSERT_TRUE(Goto());
    EXPECT_EQ(inst()->server_port, 6000);
    EXPECT_EQ(inst()->server_address, 0x7F000001);  // where the server listens
    EXPECT_EQ(inst()->parallel_port, 6001);
    EXPECT_EQ(inst()->mutex_port, 6002);
    // The configured server name also becomes the current host.
    EXPECT_STREQ(inst()->current_host, "alpha");

    // A server whose file gives no address is attached with address 0 and
    // its port; the parallel and mutex ports are then not derived.
    inst()->server_address = 0;
    inst()->parallel_port = inst()->mutex_port = 0;
    inst()->server_address_text[0] = '\0';
    home_.write("quorvane.cfg", "entry\n[DatabaseHome] " + home_.path() +
                                    "\n[ServerPortNo] 6100\n[ServerName] beta\n[ParallelServerPortNo] 6101\nend\n");
    ASSERT_TRUE(Goto());
    EXPECT_EQ(inst()->server_port, 6100);
    EXPECT_EQ(inst()->server_address, 0);
    // The file does give 6101 as the parallel port, but without an address the number is not
    // derived.
    EXPECT_EQ(inst()->parallel_port, 0);
}

TEST_F(ConfigFileTest, KnownAddressWithoutFileFails)
{
    inst()->local_mode = 1;
    // Local mode without a file normally succeeds, as LocalModeWithoutFileNeedsNothing shows. An
    // address already held changes that: the server's file is then required, even though server
    // mode is not set.
    inst()->server_address = 0x0100007F;
    EXPECT_FALSE(Goto());
    EXPECT_EQ(Status(), "Cannot read config file 'quorvane.cfg'");
}

} // namespace
