// Our printer against independent JSON readers (Python's json module, jq),
// and our parser on what they print.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "json_test_util.h"
#include "rtc_json.h"

using namespace jsontest;

namespace {

const char *const kPython = "/usr/bin/python3";

class RtcJsonInteropTest : public HeapCheckedTest {
protected:
    void SetUp() override
    {
        // The base class goes first, so that its heap count is taken before the test allocates
        // anything.
        HeapCheckedTest::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/rtc_json_interop_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        // The leak check of the base class runs last, after the directory has been removed.
        HeapCheckedTest::TearDown();
    }

    // The stream is closed when the function returns, so the content is on disk before a command
    // is given the path. Binary mode keeps the bytes as they are.
    std::string Write(const std::string &name, const std::string &content)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }

    // Runs a command; its stdout, and false when it exits non-zero.
    static bool Run(const std::string &cmd, std::string *out)
    {
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr) {
            return false;
        }
        std::string text;
        char buf[4096];
        size_t n;
        // Reads until end of file before pclose, so a child with much output is not stuck on a
        // full pipe.
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
            text.append(buf, n);
        }
        int status = pclose(p);
        *out = text;
        // A child ended by a signal counts as a failure too, not just a non-zero exit code.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string dir_;
};

// Trees covering the shapes of the signalling texts: nesting, escapes,
// UTF-8, every number kind, empty containers, duplicate-free keys.
const char *const kDocuments[] = {
    "{\"type\":\"JOIN\",\"seq\":17,\"roomId\":\"r-1\",\"userId\":\"u \\\"q\\\" \\\\ /\",\"ts\":5000000000,"
    "\"sdp\":{\"audio\":{\"ip\":\"10.1.2.3\",\"port\":40000,\"bw\":64.5,\"codecs\":[{\"pt\":111,\"name\":\"opus\"}],"
    "\"crypto\":[{\"key\":\"c2VjcmV0\"}]},\"video\":{\"ssrc\":[100,101,102,103],\"layers\":[]}},"
    "\"opt\":{},\"flags\":[true,false,null],\"text\":\"tab\\there\\nline\\r\\b\\f\",\"name\":\"\xc3\xa9\xe2\x82\xac\"}",
    "[-2147483648,2147483647,-7,0,0.5,3.0,-1234.5,[[[]]],{\"\":\"\"}]",
    "\"just a string\"",
    "null",
};

const char kPyScript[] =
    "import json, sys\n"
    "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "mode = sys.argv[2]\n"
    "if mode == 'compact':\n"
    "    print(json.dumps(doc, ensure_ascii=False, separators=(',', ':')))\n"
    "else:\n"
    "    print(json.dumps(doc, ensure_ascii=False, indent=4))\n";

TEST_F(RtcJsonInteropTest, IndependentReadersAcceptOurTextsAndWeReadTheirs)
{
    const std::string script = Write("conv.py", kPyScript);
    struct Pipe {
        const char *name;
        std::string cmd;  // %s: the input file
        // Set for jq, which may write 3.0 as 3; our parser then reads an integer where the
        // original tree has a float.
        bool loose;
    } pipes[] = {
        {"python compact", std::string(kPython) + " " + script + " %s compact", false},
        {"python indented", std::string(kPython) + " " + script + " %s indent", false},
        {"jq compact", "jq -c . %s", true},
        {"jq indented", "jq --tab . %s", true},
    };
    int docNo = 0;
    for (const char *doc : kDocuments) {
        JsonPtr ours(RtcJsonParse(doc));
        ASSERT_NE(ours, nullptr) << doc;
        // Both of our layouts go through each of the four pipes, which gives eight conversions per
        // document.
        for (bool fmt : {true, false}) {
            const std::string printed = fmt ? PrintFmt(ours.get()) : PrintCompact(ours.get());
            const std::string input = Write("in" + std::to_string(docNo++) + ".json", printed);
            for (const Pipe &p : pipes) {
                SCOPED_TRACE(std::string(p.name) + (fmt ? " of formatted " : " of compact ") + printed);
                std::string cmd = p.cmd;
                // Puts the quoted input path in place of the %s marker.
                cmd.replace(cmd.find("%s"), 2, "'" + input + "'");
                std::string theirs;
                // Standard error is merged into the output, so a tool's complaint appears in the
                // assertion message.
                ASSERT_TRUE(Run(cmd + " 2>&1", &theirs)) << theirs;
                JsonPtr back(RtcJsonParse(theirs.c_str()));
                ASSERT_NE(back, nullptr) << theirs;
                std::string why;
                // Compares with the tree parsed from the source text, so an error in our printer
                // shows up as well as one in reading their output.
                EXPECT_TRUE(SameTree(ours.get(), back.get(), p.loose, &why)) << why << "\n" << theirs;
            }
        }
    }
}

TEST_F(RtcJsonInteropTest, InvalidTextsAreRejectedByUsAndByPython)
{
    // texts both readers must refuse, so the rule is JSON's and not ours
    const char *const bad[] = {"[1,]", "[1 2]", "{\"a\" 1}", "{a:1}", "{\"a\":1,}", "[-1.5e]", "["};
    // json.load reports bad syntax with a subclass of ValueError, which the script turns into exit
    // code 3 and Run into false.
    const std::string check = Write(
        "check.py", "import json, sys\ntry:\n    json.load(open(sys.argv[1]))\nexcept ValueError:\n    sys.exit(3)\n");
    int n = 0;
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        // The temporary JsonPtr releases the tree if a bad text is accepted after all, so the leak
        // check does not add a second failure.
        EXPECT_EQ(JsonPtr(RtcJsonParse(text)), nullptr);
        const std::string input = Write("bad" + std::to_string(n++) + ".json", text);
        std::string out;
        EXPECT_FALSE(Run(std::string(kPython) + " " + check + " '" + input + "' 2>&1", &out));
    }
}

}  // namespace
