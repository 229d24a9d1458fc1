// A real mail reader's index takes what -D and -M deliver: notmuch, on a
// private database (tests/notmuch.h), finds every article as a message
// with its own Message-ID, threads the replies of digests together, even
// across two digests, and takes a second delivery of the same digests for
// the same messages. The mbox is split into files for it by Python's
// mailbox module.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame.h"
#include "mail_output.h"
#include "notmuch.h"
#include "process.h"

namespace vortle {
namespace {

using testing::MaildirMessages;
using testing::MboxRead;
using testing::Notmuch;
using testing::NotmuchTest;
using testing::Packet;
using testing::ReadMbox;
using testing::RunCommand;
using testing::RunProgram;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;

const std::string SourceDir = VORTLE_SOURCE_DIR;

const std::string Config =
    "FindHeader=Subject:\nFindDigest=Digest\nNewsGroup=local.gears\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^-+$\n";

std::string Digest(const std::string& issue,
                   const std::vector<std::string>& articles) {
  std::string digest = "From: Gears List <gears-request@lists.example.org>\n"
                       "Subject: Gears Digest #" +
                       issue +
                       "\nDate: Tue, 22 Dec 2026 08:00:00 +0000\n"
                       "Message-ID: <gears." +
                       issue + "@lists.example.org>\n\nContents\n====\n";
  for (const std::string& article : articles) digest += article + "----\n";
  return digest + "End of Gears Digest\n";
}

// Two digests: a question, its answer and the answer to that in the next
// issue, which refers to both; an article without an id of its own; and a
// notice without any header line.
const std::string Input = Packet({
    "From: someone@example.net\nSubject: Lunch\nMessage-ID: <lunch@x>\n\n"
    "Noon?\n",
    Digest("1",
           {"From: Ann <ann@example.net>\nSubject: Gear ratios\n"
            "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
            "Message-ID: <a1@example.net>\n\nThree to one?\n",
            "From: Bob <bob@example.net>\nSubject: Re: Gear ratios\n"
            "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
            "Message-ID: <a2@example.net>\nIn-Reply-To: <a1@example.net>\n"
            "References: <a1@example.net>\n\nFour to one.\n",
            "From: Carol <carol@example.com>\nSubject: Lathe for sale\n"
            "Date: Mon, 21 Dec 2026 11:00:00 +0000\n\nBarely used.\n"}),
    Digest("2",
           {"From: Ann <ann@example.net>\nSubject: Re: Gear ratios\n"
            "Date: Tue, 22 Dec 2026 07:00:00 +0000\n"
            "Message-ID: <b1@example.net>\nIn-Reply-To: <a2@example.net>\n"
            "References: <a1@example.net>\n <a2@example.net>\n\nWhy four?\n",
            "The list moves to a new server on Friday.\n"}),
});

// The ids of the messages without one of their own, as the files say.
std::vector<std::string> LentIds(const std::vector<std::string>& messages) {
  std::vector<std::string> ids;
  for (const std::string& message : messages) {
    const std::size_t at = message.find("Message-ID: <vortle.");
    if (at == std::string::npos) continue;
    const std::size_t end = message.find('>', at);
    ids.push_back("id:" + message.substr(at + 13, end - at - 13));
  }
  return ids;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class notmuch_test : public NotmuchTest {
 protected:
  void SetUp() override {
    NotmuchTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir.Write("cfg", Config);
    dir.Write("in", Input);
  }
  // The threads of the index as tests/notmuch_tree.py prints them.
  std::string Threads(Notmuch& index) {
    dir.Write("threads.json",
              index.Run({"show", "--format=json", "--entire-thread=true",
                         "--body=false", "--sort=oldest-first", "*"}));
    RunResult r = RunProgram(dir, "python3",
                             {SourceDir + "/tests/notmuch_tree.py"},
                             dir.Path(""), dir.Path("threads.json"));
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }
  // What the index must hold for the five articles, besides `more`.
  void ExpectTheArticles(Notmuch& index, const std::vector<std::string>& lent,
                         std::vector<std::string> more = {}) {
    ASSERT_EQ(2u, lent.size());
    std::vector<std::string> ids = {"id:a1@example.net", "id:a2@example.net",
                                    "id:b1@example.net"};
    ids.insert(ids.end(), lent.begin(), lent.end());
    ids.insert(ids.end(), more.begin(), more.end());
    EXPECT_EQ(Sorted(ids), Sorted(index.Lines({"search", "--output=messages", "*"})));
    // The question, its answer and the answer to that are one thread; the
    // others stand alone.
    EXPECT_EQ(3u + more.size(),
              index.Lines({"search", "--output=threads", "*"}).size());
    const std::vector<std::string> thread =
        index.Lines({"search", "--output=threads", "id:a1@example.net"});
    ASSERT_EQ(1u, thread.size());
    EXPECT_EQ(Sorted({"id:a1@example.net", "id:a2@example.net",
                      "id:b1@example.net"}),
              Sorted(index.Lines({"search", "--output=messages", thread[0]})));
    const std::string threads = Threads(index);
    EXPECT_NE(std::string::npos,
              threads.find("a1@example.net | Ann <ann@example.net> | Gear "
                           "ratios\n"
                           "  a2@example.net | Bob <bob@example.net> | Re: "
                           "Gear ratios\n"
                           "    b1@example.net | Ann <ann@example.net> | Re: "
                           "Gear ratios\n"))
        << threads;
    EXPECT_NE(std::string::npos,
              threads.find(lent[0].substr(3) +
                           " | Carol <carol@example.com> | Lathe for sale\n"))
        << threads;
    EXPECT_NE(std::string::npos,
              threads.find(lent[1].substr(3) +
                           " | Gears List <gears-request@lists.example.org> | "
                           "Part 2 of Gears Digest #2\n"))
        << threads;
  }
  ScratchDir dir;
};

TEST_F(notmuch_test, IndexesTheMaildir) {
  Notmuch index(dir);
  RunResult r = RunVortle(dir, {"cfg", "in", index.Mail("lists"), "-D"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> lent =
      LentIds(MaildirMessages(index.Mail("lists")));
  index.Run({"new", "--quiet"});
  ExpectTheArticles(index, lent);
  EXPECT_EQ(5u, index.Lines({"search", "--output=files", "*"}).size());

  // Delivered once more, into a second Maildir: the same ids, so the same
  // five messages, each with two files now.
  r = RunVortle(dir, {"cfg", "in", index.Mail("again"), "-D"});
  ASSERT_EQ(0, r.status) << r.err;
  index.Run({"new", "--quiet"});
  ExpectTheArticles(index, lent);
  EXPECT_EQ(10u, index.Lines({"search", "--output=files", "*"}).size());
}

TEST_F(notmuch_test, IndexesTheMbox) {
  Notmuch index(dir);
  // An mbox that holds a mail already, delivered into.
  RunResult w = RunCommand(dir, "python3",
                           {SourceDir + "/tests/mail_writer.py", "mbox",
                            dir.Path("box"),
                            dir.Write("old", "From: Zed <zed@example.net>\n"
                                             "Subject: Old\nMessage-ID: "
                                             "<old@example.net>\n\nOld mail\n")},
                           dir.Path(""));
  ASSERT_EQ(0, w.status) << w.err;
  RunResult r = RunVortle(dir, {"cfg", "in", "box", "-M"});
  ASSERT_EQ(0, r.status) << r.err;
  const MboxRead read = ReadMbox(dir, dir.Path("box"), "mail/box");
  ASSERT_EQ(6u, read.messages.size()) << read.error;
  const std::vector<std::string> lent = LentIds(read.messages);
  index.Run({"new", "--quiet"});
  ExpectTheArticles(index, lent, {"id:old@example.net"});
}

}  // namespace
}  // namespace vortle
