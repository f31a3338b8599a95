// zil-tool ndb as its users run it: create, import, export, info, check and
// reindex on a scratch data directory.

#include "peers/PeerProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSchema = R"xml(<?xml version="1.0"?>
<Schema>
  <Database name="shop">
    <Table name="customer" caption="Customers">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="name" type="VARCHAR(20)"/>
      <Field name="email" type="VARCHAR(40)" null="yes"/>
      <Field name="status" type="ENUM" default="A"><Value name="A"/><Value name="S"/></Field>
      <Field name="credit" type="DECIMAL(10,2)"/>
      <Field name="born" type="DATE" null="yes"/>
      <Field name="phone" type="VARCHAR(12)" array="2"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_name"><Segment field="name"/></Index>
    </Table>
  </Database>
</Schema>
)xml";

class NativeToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        tool = std::string(ZIL_BINARY_DIR) + "/zil-tool";
        struct stat st {};
        if (stat(tool.c_str(), &st) != 0) SKIP_WITHOUT_PEER("zil-tool (not built)");
        Write("schema.xml", kSchema);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // Runs zil-tool with the arguments in the scratch directory; its exit
    // code, standard output in out and standard error in err.
    int Run(const std::string& arguments, std::string* out = nullptr, std::string* err = nullptr) {
        const std::string command = "cd '" + dir.Path() + "' && '" + tool + "' " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        if (out) *out = ReadFileText(dir / "out.txt");
        if (err) *err = ReadFileText(dir / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string tool;
    ScratchDirectory dir;
};

TEST_F(NativeToolTest, RowsGoInAndComeOutUnchanged) {
    ASSERT_EQ(Run("ndb create schema.xml data"), 0);
    const std::string rows = "id,name,email,status,credit,born,phone_0,phone_1\n"
                             "1,\"Ann\",\"ann@x\",\"S\",12.50,1980-01-02,\"555,1\",\"\"\n"
                             "2,\"Bob \"\"B\"\"\",,\"A\",-3.00,,\"\",\"\"\n"
                             "3,\"Fay\",\"multi\nline\",\"A\",0.00,,\"\",\"x\"\n";
    Write("in.csv", rows);
    std::string out, err;
    ASSERT_EQ(Run("ndb import data/shop customer in.csv", &out, &err), 0) << err;
    EXPECT_NE(out.find("3 rows imported, 0 rejected"), std::string::npos) << out;
    ASSERT_EQ(Run("ndb export data/shop customer", &out, &err), 0) << err;
    EXPECT_EQ(out, rows);
    // Through a schema file instead of the files' own description, and into a
    // new database.
    Write("again.csv", out);
    ASSERT_EQ(Run("ndb create schema.xml copy"), 0);
    ASSERT_EQ(Run("ndb import --schema schema.xml copy/shop customer again.csv"), 0);
    ASSERT_EQ(Run("ndb export --schema schema.xml copy/shop customer again-out.csv", nullptr, &err), 0) << err;
    EXPECT_EQ(ReadFileText(dir / "again-out.csv"), rows);

    ASSERT_EQ(Run("ndb info data/shop", &out), 0);
    EXPECT_NE(out.find("customer (Customers)"), std::string::npos) << out;
    EXPECT_NE(out.find("rows 3, highest id 3"), std::string::npos) << out;
    EXPECT_NE(out.find("index by_name: levels 1, nodes 1, entries 3"), std::string::npos) << out;
    ASSERT_EQ(Run("ndb check data/shop", &out), 0);
    EXPECT_NE(out.find("customer: ok, 3 rows"), std::string::npos) << out;
    ASSERT_EQ(Run("ndb reindex data/shop customer", &out), 0);
    EXPECT_NE(out.find("customer: indexes rebuilt, 3 rows"), std::string::npos) << out;
}

TEST_F(NativeToolTest, BadInputIsRefusedWithoutWritingIt) {
    ASSERT_EQ(Run("ndb create schema.xml data"), 0);
    Write("unknown.csv", "name,shoe_size\nAnn,42\n");
    std::string out, err;
    EXPECT_EQ(Run("ndb import data/shop customer unknown.csv", &out, &err), 1);
    EXPECT_NE(err.find("unknown field \"shoe_size\""), std::string::npos) << err;

    Write("mixed.csv",
          "name,status,credit,born\n"
          "Ann,S,12.5,1980-01-02\n"
          "Cid,Q,1,\n"           // not an ENUM value
          "Dan,A,1.234,\n"       // more decimals than the field keeps
          "Eve,A,7,2020-13-01\n" // not a date
          "A name far too long for twenty,A,1,\n"
          "Gus,A\n" // too few values
          "Hal,A,-0.5,\n");
    EXPECT_EQ(Run("ndb import data/shop customer mixed.csv", &out, &err), 1);
    EXPECT_NE(out.find("2 rows imported, 5 rejected, 2 rows in the table"), std::string::npos) << out;
    for (const char* why :
         {"mixed.csv line 3: field status", "line 4: field credit (DECIMAL(10,2)): \"1.234\" has more than 2 decimals",
          "line 5: field born (DATE): \"2020-13-01\" is not a date", "is longer than 20 bytes",
          "line 7: 2 values for 4 fields"})
        EXPECT_NE(err.find(why), std::string::npos) << why << "\n" << err;
    ASSERT_EQ(Run("ndb export data/shop customer", &out), 0);
    EXPECT_EQ(out, "id,name,email,status,credit,born,phone_0,phone_1\n"
                   "1,\"Ann\",,\"S\",12.50,1980-01-02,\"\",\"\"\n"
                   "2,\"Hal\",,\"A\",-0.50,,\"\",\"\"\n");
}

const char* const kValuesSchema = R"xml(<?xml version="1.0"?>
<Schema>
  <Database name="vals">
    <Table name="v">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="d3" type="DOUBLE(20,3)" null="yes"/>
      <Field name="d0" type="DOUBLE" null="yes"/>
      <Field name="tm" type="TIME" null="yes"/>
      <Field name="ti" type="TINYINT" null="yes"/>
      <Field name="i" type="INT" null="yes"/>
      <Field name="iu" type="INT UNSIGNED" null="yes"/>
      <Field name="dec" type="DECIMAL(12,2)" null="yes"/>
      <Field name="bi" type="BIGINT" null="yes"/>
      <Field name="enc" type="VARCHAR(32)" encoded="yes" null="yes"/>
      <Field name="s" type="VARCHAR(10)" null="yes"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
    </Table>
  </Database>
</Schema>
)xml";

TEST_F(NativeToolTest, ValuesThatDoNotFitAreRefusedNeverStoredChanged) {
    Write("values.xml", kValuesSchema);
    ASSERT_EQ(Run("ndb create values.xml data"), 0);
    const std::vector<std::string> columns = {"d3", "d0", "tm", "ti", "i", "iu", "dec", "bi", "enc", "s"};
    struct Case {
        const char* column;
        std::string value; // as written in the file
        std::string refusal; // after "field <column> ", empty when it fits
    };
    const std::string x32(32, 'x');
    const Case cases[] = {
        {"d3", "1e16", "(DOUBLE(20,3)): \"1e16\" is out of range (-9223372036854775.808 to 9223372036854775.807)"},
        {"d3", "1e300", "(DOUBLE(20,3)): \"1e300\" is out of range (-9223372036854775.808 to 9223372036854775.807)"},
        {"d0", "nan", "(DOUBLE): \"nan\" is not a number"},
        {"d0", "inf", "(DOUBLE): \"inf\" is not a number"},
        {"tm", "99999999:00:00", "(TIME): \"99999999:00:00\" is out of range (-838:59:59 to 838:59:59)"},
        {"tm", "12:60:00", "(TIME): \"12:60:00\" is not a time (hh:mm:ss, minutes and seconds below 60)"},
        {"d0", "0.1", "(DOUBLE): \"0.1\" has decimals, the field keeps none"},
        {"ti", "128", "(TINYINT(4)): \"128\" is out of range (-128 to 127)"},
        {"ti", "1000", "(TINYINT(4)): \"1000\" is out of range (-128 to 127)"},
        {"i", "2147483648", "(INT(11)): \"2147483648\" is out of range (-2147483648 to 2147483647)"},
        {"iu", "4294967296", "(INT(11) UNSIGNED): \"4294967296\" is out of range (0 to 4294967295)"},
        {"dec", "99999999999.99",
         "(DECIMAL(12,2)): \"99999999999.99\" is out of range (-9999999999.99 to 9999999999.99)"},
        {"enc", "\"" + x32 + "x\"", "(BLOB): \"" + std::string(33, 'x') + "\" is longer than 32 bytes"},
        {"s", "\"abc\"def", "(VARCHAR(10)): \"abc\" is followed by \"def\" after its closing quote"},
        // The edges that fit.
        {"bi", "9223372036854775807", ""},
        {"bi", "-9223372036854775808", ""},
        {"d3", "-1e15", ""},
        {"tm", "-838:59:59", ""},
        {"ti", "-128", ""},
        {"iu", "4294967295", ""},
        {"dec", "9999999999.99", ""},
        {"enc", "\"" + x32 + "\"", ""},
    };
    std::string csv, expected, header;
    for (const std::string& c : columns) header += (header.empty() ? "" : ",") + c;
    csv = header + "\n";
    int line = 1, id = 0, refused = 0;
    std::vector<std::string> refusals;
    for (const Case& c : cases) {
        std::string row, stored = std::to_string(id + 1);
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k) row += ',';
            stored += ',';
            if (columns[k] != c.column) continue;
            row += c.value;
            stored += c.value == "-1e15" ? "-1000000000000000.000" : c.value;
        }
        csv += row + "\n";
        ++line;
        if (!c.refusal.empty()) {
            refusals.push_back("values.csv line " + std::to_string(line) + ": field " + c.column + " " + c.refusal +
                               "; the row is not written");
            ++refused;
        } else {
            expected += stored + "\n";
            ++id;
        }
    }
    Write("values.csv", csv);
    const std::string log = std::string(ZIL_BINARY_DIR) + "/NERROR.LOG";
    const std::string logBefore = ReadFileText(log);
    std::string out, err;
    // Declared by the files themselves (where the encoded field reads as a BLOB), as a user runs it.
    EXPECT_EQ(Run("ndb import data/vals v values.csv", &out, &err), 1);
    EXPECT_NE(out.find(std::to_string(id) + " rows imported, " + std::to_string(refused) + " rejected"),
              std::string::npos)
        << out;
    for (const std::string& refusal : refusals)
        EXPECT_NE(err.find(refusal), std::string::npos) << refusal << "\n" << err;
    ASSERT_EQ(Run("ndb export data/vals v", &out, &err), 0) << err;
    EXPECT_EQ(out, "id," + header + "\n" + expected);

    // A table another process holds: the engine's report goes to standard
    // error with the tool's own message, and nothing to the error log.
    const int fd = open((dir / "data/vals/v.NDB").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 127;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(Run("ndb import --wait 0 data/vals v values.csv", &out, &err), 1);
    close(fd);
    EXPECT_NE(err.find("zil-tool ndb: "), std::string::npos) << err;
    EXPECT_NE(err.find("Table is locked by another process"), std::string::npos) << err;
    EXPECT_NE(err.find("the table v is locked by another process"), std::string::npos) << err;
    // Other tests running beside this one may append to the shared log: only
    // records about this table would be the tool's.
    const std::string logAfter = ReadFileText(log);
    const std::string added = logAfter.size() >= logBefore.size() ? logAfter.substr(logBefore.size()) : logAfter;
    EXPECT_EQ(added.find("vals.v"), std::string::npos) << added;
    EXPECT_EQ(added.find("values.csv"), std::string::npos) << added;
}

TEST_F(NativeToolTest, AnUpdateByIdChangesOnlyTheFieldsTheFileNames) {
    ASSERT_EQ(Run("ndb create schema.xml data"), 0);
    Write("in.csv", "name,email,status,credit,born,phone_0\n"
                    "\"Ann\",\"ann@x\",\"S\",12.50,1980-01-02,\"555\"\n"
                    "\"Bob\",,\"A\",1.00,,\"\"\n");
    ASSERT_EQ(Run("ndb import data/shop customer in.csv"), 0);
    // Ann's credit and Bob's name and status; 7 is a new row, 2 twice.
    Write("update.csv", "credit,id\n"
                        "99.00,1\n"
                        "5.00,7\n");
    Write("update2.csv", "id,name,status\n"
                         "2,\"Bo\",\"S\"\n"
                         "2,\"Bob B\",\"S\"\n");
    std::string out, err;
    ASSERT_EQ(Run("ndb import data/shop customer update.csv", &out, &err), 0) << err;
    ASSERT_EQ(Run("ndb import data/shop customer update2.csv", &out, &err), 0) << err;
    ASSERT_EQ(Run("ndb export data/shop customer", &out, &err), 0) << err;
    EXPECT_EQ(out, "id,name,email,status,credit,born,phone_0,phone_1\n"
                   "1,\"Ann\",\"ann@x\",\"S\",99.00,1980-01-02,\"555\",\"\"\n"
                   "2,\"Bob B\",,\"S\",1.00,,\"\",\"\"\n"
                   "7,\"\",,\"A\",5.00,,\"\",\"\"\n");
}

TEST_F(NativeToolTest, ADamagedTableIsNotExportedInPartAndCheckRepairsIt) {
    ASSERT_EQ(Run("ndb create schema.xml data"), 0);
    Write("in.csv", "name\nAnn\nBob\nCid\n");
    ASSERT_EQ(Run("ndb import data/shop customer in.csv"), 0);
    // Bob's row loses the signature of its block.
    const std::string file = dir / "data/shop/customer.NDB";
    std::string bytes = ReadFileText(file);
    const size_t at = bytes.find("Bob");
    ASSERT_NE(at, std::string::npos);
    bytes[128 + (at - 128) / 32 * 32] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    std::string out, err;
    EXPECT_EQ(Run("ndb export data/shop customer", &out, &err), 1);
    EXPECT_NE(err.find("cannot be read whole (Bad signature in Data record); only 1 rows were written"),
              std::string::npos)
        << err;
    // The repair keeps the others, but Bob is lost: the check says so and fails.
    EXPECT_EQ(Run("ndb check data/shop customer", &out, &err), 1) << out << err;
    EXPECT_NE(out.find("customer: 1 rows could not be recovered; what could be read of them is in "
                       "data/shop/customer.lost"),
              std::string::npos)
        << out;
    EXPECT_NE(ReadFileText(dir / "data/shop/customer.lost").find(" 42 6f 62"), std::string::npos); // "Bob"
    ASSERT_EQ(Run("ndb export data/shop customer", &out, &err), 0) << err;
    EXPECT_NE(out.find("\"Ann\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"Cid\""), std::string::npos) << out;
    EXPECT_EQ(Run("ndb check data/shop customer", &out), 0) << out;
}

// A record whose chain of blocks breaks (the state a writer killed in the
// middle of rewriting grown rows leaves): the rows that cannot be read whole
// are counted, copied with what could be read of them, and fail the check.
TEST_F(NativeToolTest, ARowThatCannotBeReadWholeFailsTheCheckAndIsKeptAside) {
    ASSERT_EQ(Run("ndb create schema.xml data"), 0);
    Write("in.csv", "name\nAnn\nBob\nCid\nDan\n");
    ASSERT_EQ(Run("ndb import data/shop customer in.csv"), 0);
    // Updated by id with longer values, Bob's and Cid's rows grow into a
    // second block each.
    Write("up.csv", "id,name,email\n2,Bob,bob-has-a-longer-address@example.com\n3,Cid,cid-has-one-too@example.com\n");
    ASSERT_EQ(Run("ndb import data/shop customer up.csv"), 0);
    // Their first blocks point past the end of the file.
    const std::string file = dir / "data/shop/customer.NDB";
    std::string bytes = ReadFileText(file);
    int broken = 0;
    for (size_t at = 128; at + 16 <= bytes.size();) {
        const auto flags = static_cast<uint8_t>(bytes[at + 4]);
        const size_t size = static_cast<uint8_t>(bytes[at + 5]) | static_cast<uint8_t>(bytes[at + 6]) << 8;
        if ((flags & 0x07) == 5 && (flags & 0x10) && !(flags & 0x08)) {
            const size_t next = at + ((flags & 0x20) ? 7 : 9); // no used field in a full block
            bytes[next + 5] = 0x01;                            // + 2^40
            ++broken;
        }
        at += size ? size : 32;
    }
    ASSERT_EQ(broken, 2);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    std::string out, err;
    EXPECT_EQ(Run("ndb check data/shop", &out, &err), 1) << out << err;
    for (const char* said : {"customer: data file rebuilt, 2 rows kept", "Bad link in Data record",
                             "customer: 2 rows could not be recovered; what could be read of them is in "
                             "data/shop/customer.lost"})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    // The side file has both rows' ids and names, and the bytes of their
    // second blocks.
    const std::string side = ReadFileText(dir / "data/shop/customer.lost");
    for (const char* kept : {"  id: 2\n  name: Bob\n", "  id: 3\n  name: Cid\n", "belongs to no record"})
        EXPECT_NE(side.find(kept), std::string::npos) << kept << "\n" << side;
    ASSERT_EQ(Run("ndb export data/shop customer", &out), 0);
    EXPECT_NE(out.find("\"Ann\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"Dan\""), std::string::npos) << out;
}

// One flipped bit in a header: the check ends, repairs and tells the truth.
TEST_F(NativeToolTest, DamagedHeadersAreRepairedInBoundedTime) {
    ASSERT_EQ(Run("ndb create schema.xml data"), 0);
    Write("in.csv", "name\nAnn\nBob\nCid\n");
    ASSERT_EQ(Run("ndb import data/shop customer in.csv"), 0);
    const std::string ndb = ReadFileText(dir / "data/shop/customer.NDB");
    const std::string ndi = ReadFileText(dir / "data/shop/customer.NDI");
    struct Case {
        const char* damage; // a shell command run in the scratch directory
        const char* said;   // in what check prints
    };
    const Case cases[] = {
        // The data header's end of used space, 2^40 further.
        {"printf '\\x01' | dd of=data/shop/customer.NDB bs=1 seek=15 conv=notrunc",
         "past the end of the file"},
        // The index header's mark, its end of used space and its directory.
        {"printf 'X' | dd of=data/shop/customer.NDI bs=1 seek=1 conv=notrunc",
         "The index file data/shop/customer.NDI is damaged: File header has the wrong mark; its indexes were rebuilt"},
        {"printf '\\x01' | dd of=data/shop/customer.NDI bs=1 seek=15 conv=notrunc", "past the end of the file"},
        {"printf '\\x07' | dd of=data/shop/customer.NDI bs=1 seek=35 conv=notrunc",
         "The index file data/shop/customer.NDI is damaged"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / "data/shop/customer.NDB", std::ios::binary | std::ios::trunc) << ndb;
        std::ofstream(dir / "data/shop/customer.NDI", std::ios::binary | std::ios::trunc) << ndi;
        ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && " + c.damage + " 2>/dev/null").c_str()), 0) << c.damage;
        std::string out, err;
        EXPECT_EQ(Run("ndb check data/shop", &out, &err), 0) << c.damage << "\n" << out << err;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.damage << "\n" << out;
        EXPECT_EQ(Run("ndb check data/shop", &out), 0) << c.damage << "\n" << out;
        EXPECT_NE(out.find("customer: ok, 3 rows"), std::string::npos) << c.damage << "\n" << out;
        ASSERT_EQ(Run("ndb export data/shop customer", &out), 0) << c.damage;
        EXPECT_NE(out.find("\"Bob\""), std::string::npos) << c.damage << "\n" << out;
        EXPECT_EQ(Run("ndb info data/shop", &out), 0) << c.damage;
        EXPECT_NE(out.find("index by_name: levels 1, nodes 1, entries 3"), std::string::npos) << c.damage << out;
    }

    // reindex too, without a schema, names the damaged index file.
    std::ofstream(dir / "data/shop/customer.NDB", std::ios::binary | std::ios::trunc) << ndb;
    std::string damaged = ndi;
    damaged[0] = 'X';
    std::ofstream(dir / "data/shop/customer.NDI", std::ios::binary | std::ios::trunc) << damaged;
    std::string out, err;
    EXPECT_EQ(Run("ndb reindex data/shop", &out, &err), 0) << out << err;
    EXPECT_NE(out.find("The index file data/shop/customer.NDI is damaged"), std::string::npos) << out;
    EXPECT_NE(out.find("customer: indexes rebuilt, 3 rows"), std::string::npos) << out;

    // An index file with nothing left to read: the data file declares the
    // table with an index on its id; the check says what was lost and fails.
    std::ofstream(dir / "data/shop/customer.NDI", std::ios::binary | std::ios::trunc) << std::string(ndi.size(), 'x');
    EXPECT_EQ(Run("ndb check data/shop", &out, &err), 1) << out << err;
    EXPECT_NE(out.find("its index directory is lost: the table is declared with the one index primary on id"),
              std::string::npos)
        << out;
    ASSERT_EQ(Run("ndb export data/shop customer", &out), 0);
    EXPECT_NE(out.find("\"Cid\""), std::string::npos) << out;
    // The schema file brings the other indexes back.
    EXPECT_EQ(Run("ndb check --schema schema.xml data/shop", &out), 0) << out;
    EXPECT_EQ(Run("ndb info data/shop", &out), 0);
    EXPECT_NE(out.find("index by_name: levels 1, nodes 1, entries 3"), std::string::npos) << out;
}

} // namespace
