// lnkscan as a user meets it, whole runs in the test's own process: one line per file with
// its reason, the trusted folders from the options, bad inputs, lists of files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/lnkscan/tests/scratch.h"

TEST_F(Scratch, OneLinePerFileWithReason) {
    std::string harmless = Write("harmless.lnk", HarmlessShortcut());
    std::string narrow =
        Write("narrow.lnk",
              Lnk().Item(0x1F, 20, 0x00).ControlPanel().NarrowPath("\\\\srv\\s\x1b\xe9.cpl", 0x41).End().Build());
    std::string wide = Write("wide.lnk", Lnk().ControlPanel().WidePath(u"E:\\\u202e.cpl", 0x00).End().Build());
    std::string other = Write("other.lnk", Lnk().ControlPanel().Item(0x01, 8, 0x00).End().Build());
    std::string stub = Write("stub.lnk", Lnk().ControlPanel().Item(0x00, 12, 0x41).End().Build());

    EXPECT_EQ(Run({harmless, narrow, wide, other, stub}), 1);
    const std::vector<std::string> expected = {
        harmless + "\tharmless",
        narrow + "\tblocked\titem 3 type 0x00 narrow \"\\\\srv\\s<U+001B><xE9>.cpl\"\tvia classic item\tpath in no "
                 "trusted folder",
        wide + "\tblocked\titem 2 type 0x00 wide \"E:\\<U+202E>.cpl\"\tvia classic item\tpath in no trusted folder",
        other + "\tblocked\titem 2 type 0x01\tvia classic item\titem of an unexpected kind (type 0x01)",
        stub +
            "\tblocked\titem 2 type 0x00 (too short to hold a path)\tvia classic item\titem too short to hold a path",
    };
    EXPECT_EQ(OutLines(), expected);

    EXPECT_EQ(Run({"--json", narrow, wide, harmless}), 1);
    const std::vector<std::string> json = {
        "{\"path\":\"" + narrow +
            "\",\"verdict\":\"blocked\",\"item\":3,\"type\":0,"
            "\"form\":\"narrow\",\"held_path\":\"\\\\\\\\srv\\\\s\\u001b\\ufffd.cpl\",\"held_path_hex\":"
            "\"5c5c7372765c731be92e63706c\","
            "\"way\":\"classic item\",\"list\":\"main\",\"why\":\"path in no trusted folder\"}",
        "{\"path\":\"" + wide +
            "\",\"verdict\":\"blocked\",\"item\":2,\"type\":0,"
            "\"form\":\"wide\",\"held_path\":\"E:\\\\\\u202e.cpl\","
            "\"way\":\"classic item\",\"list\":\"main\",\"why\":\"path in no trusted folder\"}",
        "{\"path\":\"" + harmless + "\",\"verdict\":\"harmless\"}",
    };
    EXPECT_EQ(OutLines(), json);
}

TEST_F(Scratch, TrustedFoldersFromOptions) {
    std::string narrow = Write("n.lnk", Lnk().ControlPanel().NarrowPath("D:\\OS\\sys\\main.cpl", 0x41).End().Build());
    std::string wide = Write("w.lnk", Lnk().ControlPanel().WidePath(u"D:\\\u00d6S\\main.cpl", 0x00).End().Build());
    std::string dflt =
        Write("d.lnk", Lnk().ControlPanel().NarrowPath("c:\\windows\\system32\\x.cpl", 0x41).End().Build());

    EXPECT_EQ(Run({dflt}), 0);  // the default system folder, any ASCII case
    EXPECT_EQ(Run({narrow, wide}), 1);
    EXPECT_EQ(Run({"--program-files=D:\\OS\\sys", narrow}), 0);
    // The wide form compares the option's UTF-16; its bytes would not match.
    EXPECT_EQ(Run({"--program-files-x86-short=D:\\\xC3\x96S", wide}), 0);
    EXPECT_EQ(Run({"--system-dir=", "--program-files-short=", dflt}), 1);
}

// A further folder trusted as the policy would trust it: that folder and nothing beside it.
TEST_F(Scratch, TrustedFolderOption) {
    std::string pay = Write("pay.lnk", Lnk().ControlPanel().NarrowPath("E:\\pay\\main.cpl", 0x41).End().Build());
    std::string load = Write("load.lnk", Lnk().ControlPanel().NarrowPath("E:\\payload\\x.cpl", 0x41).End().Build());
    std::string wide = Write("w.lnk", Lnk().ControlPanel().WidePath(u"E:\\Pay\\sub\\x.cpl", 0x00).End().Build());

    EXPECT_EQ(Run({"--no-summary", pay, load, wide}), 1);
    EXPECT_EQ(OutLines().size(), 3u);
    EXPECT_EQ(Run({"--no-summary", "-i", "--trusted-folder", "E:\\pay", pay, load, wide}), 1);
    const std::vector<std::string> blocked = {
        load +
        "\tblocked\titem 2 type 0x00 narrow \"E:\\payload\\x.cpl\"\tvia classic item\tpath in no trusted folder"};
    EXPECT_EQ(OutLines(), blocked);
    EXPECT_EQ(Run({"--trusted-folder=E:\\pay", "--trusted-folder=E:\\payload", pay, load, wide}), 0);
}

// The bad inputs a scanner meets, judged in one process: none hangs, none is harmless
// without a reason to be, each says why.
TEST_F(Scratch, BadInputsSayWhy) {
    const std::string fifo = Path("fifo.lnk");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
    const std::string loop = Path("loop.lnk");
    fs::create_symlink(loop, loop);
    const std::string text = Write("text.lnk", Bytes{'h', 'i', '\n'});
    const std::string empty = Write("empty.lnk", {});
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {fifo, fifo + "\tunreadable\tnot a regular file"},
        {"/dev/zero", "/dev/zero\tunreadable\tnot a regular file"},
        {loop, loop + "\tunreadable\tsymbolic link loop"},
        {Path(std::string(5000, 'x')), Path(std::string(5000, 'x')) + "\tunreadable\tpath too long"},
        {Path("missing.lnk"), Path("missing.lnk") + "\tunreadable\tNo such file or directory"},
        {text, text + "\tharmless\tnot a shortcut"},
        {empty, empty + "\tharmless\tnot a shortcut"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run({c.path}), c.line.find("unreadable") != std::string::npos ? 2 : 0) << c.path.substr(0, 80);
        EXPECT_EQ(OutLines(), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(Run({"--json", fifo}), 2);
    EXPECT_EQ(m_out, "{\"path\":\"" + fifo + "\",\"verdict\":\"unreadable\",\"reason\":\"not a regular file\"}\n");
    EXPECT_EQ(Run({text}), 0);
    EXPECT_NE(m_err.find("lnkscan: no shortcut found"), std::string::npos) << m_err;
}

// Lists of paths: one a line, or NUL-terminated; "-" is the stream given as standard input.
TEST_F(Scratch, FilesFromLists) {
    const std::string blocked = Write("b.lnk", BlockedShortcut());
    const std::string odd = Write("new\nline.lnk", HarmlessShortcut());
    { std::ofstream(Path("list.txt")) << blocked << "\n" << Path("missing.lnk") << "\r\n\n"; }
    EXPECT_EQ(Run({"--files-from", Path("list.txt")}), 1);
    EXPECT_EQ(
        OutLines(),
        (std::vector<std::string>{
            blocked + "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder",
            Path("missing.lnk") + "\tunreadable\tNo such file or directory"}));
    std::istringstream in(odd + std::string(1, '\0') + blocked + std::string(1, '\0'));
    const char* argv[] = {"lnkscan", "-0", "--files-from", "-", "--no-summary"};
    std::ostringstream out, err;
    EXPECT_EQ(RunLnkscan(5, argv, out, err, &in), 1);
    EXPECT_EQ(out.str(),
              Path("new<U+000A>line.lnk") + "\tharmless\n" + blocked +
                  "\tblocked\titem 2 type 0x00 narrow \"E:\\x.cpl\"\tvia classic item\tpath in no trusted folder\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(Run({"--files-from", Path("no-list.txt")}), 2);
    EXPECT_NE(m_err.find("cannot read the list"), std::string::npos);
}
