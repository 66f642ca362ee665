/*
 * Checks that FileRegistry writes strings, integers, booleans, date-times and binary data to a
 * text file and reads them back unchanged. It also checks that a hand-written file in the REGEDIT4
 * layout is read. Reading a value as the wrong kind must throw RegistryError. Rewriting the file
 * must keep keys it did not touch, while deleted values and keys stay gone. Each test that checks
 * persistence calls Flush and then opens a fresh FileRegistry on the same path.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace obx {
namespace {

// The key carries no hive name; the hand-written file shows it is found under the
// HKEY_CURRENT_USER section and not under HKEY_LOCAL_MACHINE.
const std::string kKey = "Software\\Ombrix\\OBX";

TEST(Registry, EveryKindSurvivesTheFile) {
    test::TempEnv env;
    const auto file = env.configHome() / "OBX" / "registry.reg";
    // The assertion compares the data member byte for byte, so any split or rejoin of continuation
    // lines must lose nothing.
    const std::string binary(300, '\x5a');  // long enough to need continuation lines
    {
        FileRegistry reg(file);
        // The name is written as "Plain" and read as "plain", so value names match without regard
        // to case; the backslash and quotes must be escaped in the file.
        reg.WriteString(kKey, "Plain", "C:\\path \"quoted\" \xCF\xF0\xE8");  // windows-1251 bytes
        // Both CR LF and a lone CR inside a value must come back as they were, so they cannot be
        // stored as raw line ends.
        reg.WriteString(kKey, "Lines", "one\r\ntwo\rthree");
        reg.WriteString(kKey, "Empty", "");
        reg.WriteInteger(kKey, "Negative", -2);
        // 0x7fffffff is the largest positive signed 32-bit value.
        reg.WriteInteger(kKey, "Big", 0x7fffffff);
        reg.WriteBool(kKey, "Flag", true);
        // The read-back is compared with exact equality, so every bit of the double must survive
        // the file.
        reg.WriteDateTime(kKey, "When", 38791.604166666664);
        reg.SetValue(kKey, "Blob", RegValue::Binary(binary));
        // An empty binary value must still read back as a present value with empty data, not as
        // absent.
        reg.SetValue(kKey, "NoBytes", RegValue::Binary(""));
        // Flush happens before the scope ends because the second FileRegistry reads only what
        // reached the file.
        reg.Flush();
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    FileRegistry reg(file);
    EXPECT_EQ(reg.ReadString(kKey, "plain"), "C:\\path \"quoted\" \xCF\xF0\xE8");
    EXPECT_EQ(reg.ReadString(kKey, "Lines"), "one\r\ntwo\rthree");
    EXPECT_EQ(reg.ReadString(kKey, "Empty"), "");
    EXPECT_EQ(reg.ReadInteger(kKey, "Negative"), -2);
    EXPECT_EQ(reg.ReadInteger(kKey, "Big"), 0x7fffffff);
    EXPECT_EQ(reg.ReadBool(kKey, "Flag"), true);
    EXPECT_EQ(reg.ReadDateTime(kKey, "When"), 38791.604166666664);
    EXPECT_EQ(reg.GetValue(kKey, "Blob")->data, binary);
    EXPECT_EQ(reg.GetValue(kKey, "NoBytes")->data, "");
    // A missing value reads as nullopt, not as an error; the next line shows the same for a
    // missing key.
    EXPECT_EQ(reg.ReadString(kKey, "Absent"), std::nullopt);
    EXPECT_EQ(reg.ReadInteger("Software\\Nobody", "X"), std::nullopt);
}

TEST(Registry, ReadsWhatAPersonWrites) {
    test::TempEnv env;
    const auto file = env.root() / "hand.reg";
    test::WriteFile(file,
                    "REGEDIT4\n"
                    "; written by hand\n"
                    "\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
                    "\"Ignored\"=\"x\"\n"
                    "[HKEY_CURRENT_USER\\Software\\Ombrix\\OBX]\n"
                    "\"FilterLevel\"=dword:0000000A\n"
                    "  \"Binding\" = \"127.0.0.1:1110\"\n"
                    "\"When\"=hex:00,00,00,00,\\\n"
                    "  00,00,f0,3f\n"
                    "@=\"default\"\n"
                    "\"Broken\"=dword:xyz\n"
                    "\"Expand\"=hex(2):25,00\n");
    FileRegistry reg(file);
    // dword:0000000A is hexadecimal, so it reads as 10, and the name matches in lower case.
    EXPECT_EQ(reg.ReadInteger(kKey, "filterlevel"), 10);
    EXPECT_EQ(reg.ReadDateTime(kKey, "When"), 1.0);
    EXPECT_EQ(reg.ReadString(kKey, ""), "default");
    // hex(2) data reads back as a string: the bytes 25,00 give the single character "%".
    EXPECT_EQ(reg.ReadString(kKey, "Expand"), "%");
    // The unparseable dword line is dropped alone, and the lines after it still load.
    EXPECT_EQ(reg.GetValue(kKey, "Broken"), std::nullopt);
    EXPECT_FALSE(reg.KeyExists("Software\\Other"));
    // A leading backslash and a change of case still find the key.
    EXPECT_TRUE(reg.KeyExists("\\software\\ombrix\\obx"));
    EXPECT_TRUE(reg.KeyExists("Software\\Ombrix"));  // a parent exists while a child does
    // SubKeys gives only the immediate child names, each once.
    EXPECT_EQ(reg.SubKeys("Software"), std::vector<std::string>{"Ombrix"});
}

TEST(Registry, WrongKindIsAnError) {
    test::TempEnv env;
    FileRegistry reg(env.root() / "h.reg");
    reg.WriteString(kKey, "Num", "12");
    reg.WriteInteger(kKey, "Str", 12);
    reg.SetValue(kKey, "Short", RegValue::Binary("1234"));
    EXPECT_THROW(reg.ReadInteger(kKey, "Num"), RegistryError);
    EXPECT_THROW(reg.ReadBool(kKey, "Num"), RegistryError);
    EXPECT_THROW(reg.ReadString(kKey, "Str"), RegistryError);
    EXPECT_THROW(reg.ReadDateTime(kKey, "Short"), RegistryError);
    try {
        reg.ReadInteger(kKey, "Num");
    } catch (const RegistryError& e) {
        // EXPECT_THROW above already proves the throw; this block checks that the message names
        // the value.
        EXPECT_STREQ(e.what(), "Invalid data type for 'Num'");
    }
}

TEST(Registry, OtherKeysSurviveAChangeAndDeletesAreKept) {
    test::TempEnv env;
    const auto file = env.root() / "h.reg";
    {
        FileRegistry reg(file);
        // A key written by another program shares the file and must survive every rewrite.
        reg.WriteString("Software\\Microsoft\\Internet Account Manager", "Default Mail Account",
                        "00000001");
        reg.WriteInteger(kKey, "A", 1);
        reg.WriteInteger(kKey, "B", 2);
        reg.Flush();
    }
    {
        FileRegistry reg(file);
        // The delete names "a" in lower case and still removes "A".
        reg.DeleteValue(kKey, "a");
        reg.Flush();
    }
    FileRegistry reg(file);
    EXPECT_EQ(
        reg.ReadString("Software\\Microsoft\\Internet Account Manager", "Default Mail Account"),
        "00000001");
    EXPECT_EQ(reg.ReadInteger(kKey, "A"), std::nullopt);
    EXPECT_EQ(reg.ReadInteger(kKey, "B"), 2);
    // Deleting the parent key removes its subkeys as well.
    reg.DeleteKey("Software\\Ombrix");
    EXPECT_FALSE(reg.KeyExists(kKey));
}

TEST(Registry, UserHiveLivesInTheConfigFolder) {
    test::TempEnv env;
    // This is the same path the first test finds in the config folder.
    EXPECT_EQ(UserHiveFile(), env.configHome() / "OBX" / "registry.reg");
}

}  // namespace
}  // namespace obx
