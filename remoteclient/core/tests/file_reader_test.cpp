/*
 * Tests FileReader's data file from both sides: files built byte by byte by the test's helpers are
 * given to the reader, and files the reader wrote are deciphered without it. A file is a 138-byte
 * header, with version, server and port, followed by enciphered records of 936 bytes each.
 * Creating the file, writing the server part and adding applications must happen in that order. A
 * reader remembers damage it has found, so most checks take a new reader on the same path. The
 * exact log lines are part of what is tested.
 */
#include "client_fixture.h"
#include "kvrlaclient/file_reader.h"

namespace {

using kvrlaclient::Application;
using kvrlaclient::ApplicationMap;
using kvrlaclient::FileReader;
using rctest::Header;
using rctest::ReadFile;
using rctest::Record;
using rctest::RecordFields;
using rctest::WriteFile;

const std::string kSecret = "73105218463957102846";

class FileReaderTest : public rctest::ClientTest {
 protected:
  std::string DataPath() const { return Path("userhost.krc"); }
  // Returns a new reader each time, because one that has once met a damaged file keeps reporting
  // it. Tests that need this memory, or a series of changes, hold on to one reader.
  std::unique_ptr<FileReader> Reader(const std::string& secret = kSecret) const {
    auto reader = std::make_unique<FileReader>(DataPath(), 1);
    reader->SetSecret(secret);
    return reader;
  }
  // A file made by the reader: header and the given applications.
  std::unique_ptr<FileReader> Made(const std::vector<Application>& apps) const {
    // The order matters: creating writes only the version, and the file is not valid until the
    // server part follows. EXPECT is used because the ASSERT macros cannot stand in a function
    // that returns a value.
    auto reader = Reader();
    EXPECT_TRUE(reader->CreateDataFile());
    EXPECT_TRUE(reader->UpdateRemoteConnectionInfo("rla.server", 3790));
    for (const auto& app : apps) EXPECT_TRUE(reader->AddApp(app));
    return reader;
  }
  // Deciphers with the test's own cipher, so a mistake made alike in the reader's writing and
  // reading would still show.
  std::vector<rctest::Bytes> Plain() const { return rctest::PlainRecords(ReadFile(DataPath()), kSecret); }
};

// The name follows the same "Name " + key pattern as in Fields, so expectations read alike for
// both sources.
Application App(const std::string& key, const std::string& login = "user", const std::string& password = "pw") {
  Application app(key, "Name " + key, key + ".exe", "Dev " + key, "Issuer " + key, true);
  app.credentials.Set(login, password);
  app.accessLevel = kvrlaclient::AlwaysAllow;
  return app;
}

RecordFields Fields(const std::string& key, const std::string& name = "") {
  RecordFields f;
  f.key = key;
  f.name = name.empty() ? "Name " + key : name;
  f.access_level = 2;
  return f;
}

// Validity and loading are separate answers. GetApps succeeds on a damaged file as long as its
// version is 1, and hands over the records that precede the damage. A version 2 file is the
// reverse: it counts as valid, yet nothing is loaded from it.
TEST_F(FileReaderTest, DataFilesAreCheckedAndLoadedAsTheyLie) {
  const std::string header = Header("rla.server", 3790);
  const std::string a = Record(Fields("A"), kSecret);
  const std::string b = Record(Fields("B"), kSecret);
  RecordFields no_end = Fields("C");
  // The marker is one letter short, so this record deciphers but fails the check of its end.
  // Reading stops there, and the good record B behind it is not loaded.
  no_end.end = "EndAp";
  // This key marks a free slot: the record is skipped when loading, and the file remains valid.
  RecordFields deleted = Fields("DELETEDAPP");
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    int version;
    bool loads;
    // The records b + a come out as A, B because the map sorts them. Of two records with the same
    // key the first wins, so "Later" is not seen.
    std::vector<std::string> names;  // "key=name" in key order
  } cases[] = {
      {"empty", "", false, -1, false, {}},
      {"wrong first byte", "w" + header.substr(1) + a, false, -1, false, {}},
      {"version only", header.substr(0, 5), false, 1, true, {}},
      {"header only", header, true, 1, true, {}},
      {"version 0", Header("s", 1, 0), false, -1, false, {}},
      {"version 2", Header("s", 1, 2) + a, true, 2, false, {}},
      {"two records", header + b + a, true, 1, true, {"A=Name A", "B=Name B"}},
      {"short last record", header + a + b.substr(0, 935), false, 1, true, {"A=Name A"}},
      {"one byte over", header + a + "x", false, 1, true, {"A=Name A"}},
      {"wrong secret", header + Record(Fields("A"), "another secret"), false, 1, true, {}},
      {"no end marker", header + a + Record(no_end, kSecret) + b, false, 1, true, {"A=Name A"}},
      {"duplicate keys", header + a + Record(Fields("A", "Later"), kSecret), true, 1, true, {"A=Name A"}},
      {"free slot", header + Record(deleted, kSecret) + b, true, 1, true, {"B=Name B"}},
  };
  for (const auto& c : cases) {
    WriteFile(DataPath(), c.bytes);
    EXPECT_EQ(Reader()->ValidateDataFile(), c.valid) << c.what;
    EXPECT_EQ(Reader()->GetDataFileVersion(), c.version) << c.what;
    ApplicationMap apps;
    // GetApps and IsCorrupted must use the same reader, since the second reports what the first
    // came across. An unsupported version makes GetApps fail without counting as damage.
    auto reader = Reader();
    EXPECT_EQ(reader->GetApps(apps), c.loads) << c.what;
    std::vector<std::string> names;
    for (const auto& [key, app] : apps) names.push_back(key + "=" + app->name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(reader->IsCorrupted(), !c.valid) << c.what;
  }
}

TEST_F(FileReaderTest, ItsLinesTellWhatItFound) {
  // The record ends after 900 of its 936 bytes.
  WriteFile(DataPath(), Header("s", 1) + Record(Fields("A"), kSecret).substr(0, 900));
  EXPECT_FALSE(Reader()->ValidateDataFile());
  const std::string p = DataPath();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "E FileReader - ReadAppStruct Error reading from file " + p + ".  File is corrupted.",
                            "E FileReader - ReadAppStruct Error reading from file " + p + ".  File is corrupted.",
                            "I FileReader - ValidateDataFile " + p + " is invalid.",
                        }));
  ClearLog();
  // One byte is too short for the version and for the server part, and each of the two reads logs
  // its own error.
  WriteFile(DataPath(), "x");
  EXPECT_FALSE(Reader()->ValidateDataFile());
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "E FileReader - ReadDataFileVersion: file " + p + " is corrupted.",
                            "E FileReader - ReadRemoteConnectionInfo: file " + p + " is corrupted.",
                            "I FileReader - ValidateDataFile " + p + " is invalid.",
                        }));
  ClearLog();
  WriteFile(DataPath(), Header("s", 1, 2));
  auto reader = Reader();
  EXPECT_TRUE(reader->ValidateDataFile());
  // Set beforehand to show that a refused call leaves the caller's server name alone.
  std::string server = "unchanged";
  int port = 7;
  EXPECT_FALSE(reader->GetRemoteConnectionInfo(server, port));
  EXPECT_EQ(server, "unchanged");
  ApplicationMap apps;
  EXPECT_FALSE(reader->GetApps(apps));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "D FileReader - ValidateDataFile " + p + " is valid.",
                            "D FileReader - GetDataFileVersion: version: 2.",
                            "E FileReader - GetRemoteConnectionInfo: file " + p + " version 2 is not supported.",
                            "D FileReader - GetApps called",
                            "D FileReader - GetDataFileVersion: version: 2.",
                            "E FileReader - GetApps: file " + p + " version 2 is not supported.",
                        }));
  ClearLog();
  // A missing file is told apart from a damaged one: its version is 0 rather than -1, and
  // validating it logs a D line instead of an error.
  std::filesystem::remove(DataPath());
  EXPECT_FALSE(Reader()->ValidateDataFile());
  EXPECT_EQ(Reader()->GetDataFileVersion(), 0);
  EXPECT_FALSE(Reader()->DeleteDataFile());
  EXPECT_FALSE(Reader()->AddApp(App("A")));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "D FileReader - ValidateDataFile: Unable to open/find file " + p + ".",
                            "E FileReader - GetDataFileVersion: Unable to open file " + p + ".",
                            "D FileReader - DeleteDataFile: No data file to delete.",
                            "E FileReader - AddApp: Unable to open file " + p + ".",
                        }));
}

// The file the reader writes, deciphered by the test's own cipher, holds every field in place.
TEST_F(FileReaderTest, AWrittenFileHasTheDocumentedBytes) {
  auto reader = Reader();
  ASSERT_TRUE(reader->CreateDataFile());
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // After the v comes the version, 1, in four bytes with the lowest first.
  EXPECT_EQ(ReadFile(DataPath()), std::string("v\x01\x00\x00\x00", 5));
  ASSERT_TRUE(reader->UpdateRemoteConnectionInfo("rla.server", 3790));
  Application app("key|C:/x/tool", "Tool", "tool", "Orvane", "Orvane CA", true);
  app.credentials.Set("login1", "pässword");
  app.accessLevel = kvrlaclient::PromptEachTime;
  ASSERT_TRUE(reader->AddApp(app));
  const std::string file = ReadFile(DataPath());
  // Checked before the file is cut up: the record is expected to start right at 138.
  ASSERT_EQ(file.size(), 138u + 936u);
  EXPECT_EQ(file.substr(0, 138), Header("rla.server", 3790));
  RecordFields f;
  f.key = "key|C:/x/tool";
  f.name = "Tool";
  f.exe_name = "tool";
  f.developer = "Orvane";
  f.has_certificate = 1;
  f.certificate_text = "Orvane CA";
  f.login = "login1";
  f.password = "pässword";
  f.access_level = 1;
  // The whole record is compared, so bytes between and behind the fields must match as well.
  EXPECT_EQ(Plain()[0], rctest::PlainRecord(f));
  EXPECT_EQ(rctest::Mode(DataPath()), 0600u);
  EXPECT_FALSE(reader->IsCorrupted());

  // The openssl command deciphers the record to the same bytes, and a record it enciphered
  // loads with every field.
  const auto key = rctest::Md5(kSecret);
  // RC4 is its own inverse, so one command serves both directions. A record of 936 bytes fits in
  // one 1000-byte block, so the key stream is not restarted within it and a single plain RC4 run
  // gives the same bytes.
  EXPECT_EQ(rctest::OpensslRc4(folder_, key, rctest::ToBytes(file.substr(138))), rctest::PlainRecord(f));
  // Only the key changes, so that both records can stand side by side in the map.
  f.key = "other";
  const auto cipher = rctest::OpensslRc4(folder_, key, rctest::PlainRecord(f));
  ASSERT_TRUE(cipher);
  WriteFile(DataPath(), file + rctest::ToString(*cipher));
  ApplicationMap apps;
  ASSERT_TRUE(Reader()->GetApps(apps));
  // Must come before the lookup below: operator[] would insert an empty pointer for a missing key,
  // and that would then be dereferenced.
  ASSERT_EQ(apps.count("other"), 1u);
  const Application& other = *apps["other"];
  EXPECT_EQ(std::vector<std::string>({other.name, other.exeName, other.developer, other.certificateText,
                                      other.credentials.login(), other.credentials.password()}),
            std::vector<std::string>({"Tool", "tool", "Orvane", "Orvane CA", "login1", "pässword"}));
  EXPECT_EQ(other.hasCertificate, 1);
  EXPECT_EQ(other.accessLevel, kvrlaclient::PromptEachTime);
}

TEST_F(FileReaderTest, AFreedSlotIsReusedAndOnlyANewRecordGrowsTheFile) {
  auto reader = Made({App("A", "alogin", "apass"), App("B")});
  // With two records this is 138 + 2 * 936 = 2010 bytes.
  const auto size = ReadFile(DataPath()).size();
  ClearLog();
  Application a = App("A");
  // DeleteApp also changes the caller's object: its key becomes that of a free slot. The file
  // keeps its length, since the record is only marked.
  ASSERT_TRUE(reader->DeleteApp(a));
  EXPECT_EQ(a.key, "DELETEDAPP");
  EXPECT_EQ(ReadFile(DataPath()).size(), size);
  auto plain = Plain();
  // The numbers are offset and length within the record: key at 11, name at 412, issuer text at
  // 566, then login and password at 817 with 51 bytes each. Name and issuer outlive the deletion.
  EXPECT_EQ(rctest::FieldText(plain[0], 11, 401), "DELETEDAPP");
  EXPECT_EQ(rctest::FieldText(plain[0], 412, 51), "Name A");
  EXPECT_EQ(rctest::FieldText(plain[0], 566, 251), "Issuer A");
  // Login and password of a free slot are wiped.
  EXPECT_EQ(rctest::Bytes(plain[0].begin() + 817, plain[0].begin() + 919), rctest::Bytes(102, 0));

  // C takes the first slot, at offset 138, which A left free.
  ASSERT_TRUE(reader->AddApp(App("C")));
  EXPECT_EQ(ReadFile(DataPath()).size(), size);
  EXPECT_EQ(rctest::FieldText(Plain()[0], 11, 401), "C");
  // No slot is free any more, so D becomes the third record and the file grows to 2946 bytes.
  ASSERT_TRUE(reader->AddApp(App("D")));
  EXPECT_EQ(ReadFile(DataPath()).size(), size + 936);
  EXPECT_EQ(rctest::FieldText(Plain()[2], 11, 401), "D");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "D FileReader - DeleteApp: application DELETEDAPP deleted.",
                            "D FileReader - FindDeletePos found deleted position at 138.",
                            "D FileReader - AddApp application: C added.",
                            "D FileReader - FindDeletePos no deleted positions found.",
                            "D FileReader - AddApp application: D added.",
                        }));
}

TEST_F(FileReaderTest, UpdateAndDeleteFindTheFirstRecordOfAKey) {
  WriteFile(DataPath(),
            Header("s", 1) + Record(Fields("A", "first"), kSecret) + Record(Fields("A", "second"), kSecret));
  auto reader = Reader();
  Application changed = App("A");
  changed.name = "changed";
  ASSERT_TRUE(reader->UpdateApp(changed));
  auto plain = Plain();
  // The search stops at the first match, so the second record with this key keeps its old content.
  EXPECT_EQ(rctest::FieldText(plain[0], 412, 51), "changed");
  EXPECT_EQ(rctest::FieldText(plain[1], 412, 51), "second");
  EXPECT_EQ(LogLines().back(), "D FileReader - UpdateApp: application A updated.");

  ClearLog();
  // The same object is used for both calls: a failed DeleteApp must not turn its key into the
  // free-slot mark.
  Application missing = App("Z");
  EXPECT_FALSE(reader->UpdateApp(missing));
  EXPECT_FALSE(reader->DeleteApp(missing));
  EXPECT_EQ(missing.key, "Z");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "E FileReader - FindAppPos application Z not found.",
                            "E FileReader - UpdateApp: application Z not found.",
                            "E FileReader - FindAppPos application Z not found.",
                            "E FileReader - DeleteApp: application Z not found.",
                        }));
}

TEST_F(FileReaderTest, LongTextsAreCutToTheirFieldsAtCharacterBoundaries) {
  const std::string long_key(450, 'k');
  // The name is 49 + 2 + 1 = 52 bytes for a field of 51. The two-byte é just fits and the
  // exclamation mark is dropped. The key is cut as soon as the object is made, so the object and
  // the file agree on it.
  Application app(long_key, std::string(49, 'n') + "é!", "x", "d", std::string(300, 'c'), false);
  EXPECT_EQ(app.key, std::string(401, 'k'));
  // A login of 51 bytes fills its field completely, leaving no terminator.
  app.credentials.Set(std::string(51, 'l'), "p");
  auto reader = Made({app});
  const auto plain = Plain()[0];
  // A 401-byte key fills its field without terminator; the name's last character does not fit whole.
  EXPECT_EQ(std::string(plain.begin() + 11, plain.begin() + 412), std::string(401, 'k'));
  EXPECT_EQ(plain[412 + 49], 0xC3);
  EXPECT_EQ(plain[412 + 50], 0xA9);
  EXPECT_EQ(rctest::FieldText(plain, 412, 51), std::string(49, 'n') + "é");
  EXPECT_EQ(rctest::FieldText(plain, 566, 251), std::string(251, 'c'));
  EXPECT_EQ(rctest::FieldText(plain, 817, 51), std::string(51, 'l'));

  ApplicationMap apps;
  ASSERT_TRUE(Reader()->GetApps(apps));
  // The full key field has no terminator, so reading must stop at the field's length and not run
  // on into the name.
  ASSERT_EQ(apps.count(std::string(401, 'k')), 1u);
  // Made from the uncut 450-byte key, this object gets the same 401 bytes as the stored record,
  // which is how UpdateApp finds it.
  Application again(long_key, "again", "x", "d", "c", false);
  EXPECT_TRUE(reader->UpdateApp(again));

  // Three-byte characters: 401 bytes hold 133 of them whole.
  std::string euros;
  // This makes 420 bytes. A cut at 401 would split a character, since 133 * 3 = 399 leaves two
  // bytes over, so the key ends at 399.
  for (int i = 0; i < 140; ++i) euros += "€";
  EXPECT_EQ(Application(euros, "", "", "", "", false).key.size(), 399u);

  // Logins and passwords are refused where they are typed when they would not fit whole.
  std::string twenty_five;
  // Each é takes two bytes, so this text has 25 characters but 50 bytes.
  for (int i = 0; i < 25; ++i) twenty_five += "é";
  // The limit is 50 bytes, one less than the field, and it counts bytes: 25 é pass, while the same
  // text with an x, only 26 characters, is refused.
  EXPECT_TRUE(kvrlaclient::CredentialFits(std::string(50, 'p')));
  EXPECT_TRUE(kvrlaclient::CredentialFits(twenty_five));
  EXPECT_FALSE(kvrlaclient::CredentialFits(std::string(51, 'p')));
  EXPECT_FALSE(kvrlaclient::CredentialFits(twenty_five + "x"));
}

TEST_F(FileReaderTest, TheServerNameFieldKeepsItsTerminator) {
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      {std::string(128, 's'), std::string(128, 's')},
      {std::string(140, 's'), std::string(128, 's')},
      {std::string(127, 's') + "é", std::string(127, 's')},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto reader = Reader();
    // From the second case on, the file of the previous case is valid and is kept, so the new name
    // must fully replace the old one.
    ASSERT_TRUE(reader->CreateDataFile());
    ASSERT_TRUE(reader->UpdateRemoteConnectionInfo(c.name, 65535));
    EXPECT_EQ(ReadFile(DataPath()), Header(c.stored, 65535));
    std::string server;
    int port = 0;
    ASSERT_TRUE(reader->GetRemoteConnectionInfo(server, port));
    EXPECT_EQ(server, c.stored);
    EXPECT_EQ(port, 65535);
  }
  EXPECT_EQ(LogLines().back(), "D FileReader - GetRemoteConnectionInfo: Host:   Port: 65535.");
}

TEST_F(FileReaderTest, DamageStaysFoundUntilTheFileIsCreatedAnew) {
  const std::string good = Header("s", 1) + Record(Fields("A"), kSecret);
  WriteFile(DataPath(), good + "partial");
  auto reader = Reader();
  EXPECT_FALSE(reader->ValidateDataFile());
  // The file on disk is good again, but this reader still refuses it: the damage it found is
  // remembered in the reader and not looked up again.
  WriteFile(DataPath(), good);
  EXPECT_FALSE(reader->ValidateDataFile());
  EXPECT_TRUE(reader->IsCorrupted());
  // Creating looks at the file afresh: a valid one is kept as it is.
  ASSERT_TRUE(reader->CreateDataFile());
  EXPECT_FALSE(reader->IsCorrupted());
  EXPECT_TRUE(ReadFile(DataPath()) == good) << "changed";
  EXPECT_TRUE(reader->ValidateDataFile());
  EXPECT_TRUE(reader->DeleteDataFile());
  EXPECT_FALSE(std::filesystem::exists(DataPath()));
  EXPECT_EQ(LogLines().back(), "I FileReader - Deleted corrupted datafile " + DataPath() + ".");
  ASSERT_TRUE(reader->CreateDataFile());
  EXPECT_FALSE(reader->ValidateDataFile());  // version only: no server part yet
  // The failed validation just above has marked this reader once more. Creating again clears the
  // mark; without it the last validation would fail although the file is complete by then.
  ASSERT_TRUE(reader->CreateDataFile());
  ASSERT_TRUE(reader->UpdateRemoteConnectionInfo("s", 1));
  EXPECT_TRUE(reader->ValidateDataFile());
}

TEST_F(FileReaderTest, AFolderThatOthersCanWriteIsRefused) {
  Made({App("A")});
  ::chmod(folder_.c_str(), 0777);
  // The file itself is untouched and valid; only the folder's mode makes the reader refuse it, for
  // reading as well as for creating.
  auto reader = Reader();
  EXPECT_FALSE(reader->ValidateDataFile());
  EXPECT_FALSE(reader->CreateDataFile());
  ::chmod(folder_.c_str(), 0700);
  const auto lines = LogLines();
  // Guards the index of the last line but one below.
  ASSERT_GE(lines.size(), 2u);
  // folder_ ends with a slash, while the message names the folder without it.
  EXPECT_EQ(lines[lines.size() - 2], "E FileReader - Folder " + folder_.substr(0, folder_.size() - 1) +
                                         " can be written by other users; data file " + DataPath() + " refused.");
  EXPECT_EQ(lines.back(), "E FileReader - CreateDataFile: Unable to create data file " + DataPath() + ".");
  // With the folder private again the same file is accepted, so the refusal left no trace in it.
  EXPECT_TRUE(Reader()->ValidateDataFile());
}

// Creating never costs what a file holds: a valid file is kept, a damaged one is moved aside
// first; only a file that holds no more than creating writes is replaced without a copy.
TEST_F(FileReaderTest, CreatingKeepsAValidFileAndMovesADamagedOneAside) {
  // This is all that creating writes. A file with just these bytes is not valid, but it holds
  // nothing to lose and so is replaced without a copy.
  const std::string version = std::string("v\x01\x00\x00\x00", 5);
  const std::string valid = Header("rla.server", 3790) + Record(Fields("A"), kSecret);
  const std::string damaged = std::string(5000, 'x');
  const struct {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;
    std::optional<std::string> copy;  // what "<file>.damaged" then holds
  } cases[] = {
      {"missing", std::nullopt, version, std::nullopt},
      {"empty", "", version, std::nullopt},
      {"version only", version, version, std::nullopt},
      {"damaged", damaged, version, damaged},
      {"valid", valid, valid, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(DataPath());
    // A copy left by the case before would otherwise be taken for this one's.
    std::filesystem::remove(DataPath() + ".damaged");
    if (c.before) {
      WriteFile(DataPath(), *c.before);
      ::chmod(DataPath().c_str(), 0600);
    }
    auto reader = Reader();
    ASSERT_TRUE(reader->CreateDataFile());
    EXPECT_FALSE(reader->IsCorrupted());
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
    EXPECT_TRUE(ReadFile(DataPath()) == c.after) << "not as expected";
    EXPECT_EQ(std::filesystem::exists(DataPath() + ".damaged"), c.copy.has_value());
    if (c.copy) {
      EXPECT_TRUE(ReadFile(DataPath() + ".damaged") == *c.copy) << "copy changed";
      EXPECT_EQ(rctest::Mode(DataPath() + ".damaged"), 0600u);
    }
  }
}

TEST_F(FileReaderTest, CreatingAnewMovesADamagedFileAsideAndMakesItPrivate) {
  // The damaged file starts out readable by everyone; both the new file and the copy must end with
  // access for the owner alone.
  WriteFile(DataPath(), std::string(5000, 'x'));
  ::chmod(DataPath().c_str(), 0644);
  ClearLog();
  ASSERT_TRUE(Reader()->CreateDataFile());
  EXPECT_EQ(ReadFile(DataPath()), std::string("v\x01\x00\x00\x00", 5));
  EXPECT_EQ(rctest::Mode(DataPath()), 0600u);
  EXPECT_EQ(rctest::Mode(DataPath() + ".damaged"), 0600u);
  const std::string p = DataPath();
  // The order of the lines is the order of the work: the damage is found, the old content is kept
  // under its new name, and only then is a new file made and given its version.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "E FileReader - ReadDataFileVersion: file " + p + " is corrupted.",
                            "E FileReader - ReadAppStruct Error reading from file " + p + ".  File is corrupted.",
                            "I FileReader - ValidateDataFile " + p + " is invalid.",
                            "I FileReader - Kept damaged datafile " + p + " as " + p + ".damaged.",
                            "I FileReader - Deleted corrupted datafile " + p + ".",
                            "D FileReader - CreatedDataFile created new data file " + p + ".",
                            "D FileReader - UpdateDataFileVersion: " + p + " to version: 1.",
                            "D FileReader - CreatedDataFile " + p + " finished.",
                        }));
}

}  // namespace
