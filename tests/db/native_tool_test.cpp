// zil-tool ndb as its users run it: create, import, export, info, check and
// reindex on a scratch data directory.

#include "peers/PeerProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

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
