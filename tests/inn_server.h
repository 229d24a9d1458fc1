#pragma once
// A private INN news server for the tests: its own innd in a scratch
// directory, listening on 127.0.0.1 on a free port, fed through INN's own
// rnews and read back over NNTP. Nothing of the machine's own news server
// (its configuration, spool, history or port) is used or touched.
//
// INN's programs come from Debian's inn2 package. innd insists on running
// as the news user and group; a test run as root starts it as news, and a
// test run as any user other than root or news cannot start it at all.
//
// Every wait is bounded: starting, each program run, each NNTP exchange and
// stopping.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"

namespace vortle {
namespace testing {

// Where Debian's inn2 installs INN's programs.
inline const std::string InnBin = "/usr/lib/news/bin";

// Bounds, in seconds.
constexpr int INN_START_SECONDS = 20;    // innd up and answering NNTP
constexpr int INN_PROGRAM_SECONDS = 60;  // one run of rnews, ctlinnd, ...
constexpr int INN_STOP_SECONDS = 10;     // innd gone after SIGTERM
constexpr int NNTP_SECONDS = 10;         // one NNTP command and its answer

// Set (to anything but "" or "0") where a missing server must fail the
// tests instead of skipping them: CI sets it.
inline bool InnRequired() {
  const char* value = std::getenv("VORTLE_REQUIRE_INN");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Why no private server can run here, or "" when one can.
inline std::string InnUnavailable() {
  const char* programs[] = {"innd", "rnews", "ctlinnd", "makedbz"};
  for (const char* program : programs) {
    const std::string path = InnBin + "/" + program;
    if (access(path.c_str(), F_OK) != 0) {
      return "INN is not installed (there is no " + path +
             "): install Debian's inn2";
    }
  }
  const passwd* news = getpwnam("news");
  if (news == nullptr) return "there is no user \"news\" to run innd as";
  if (geteuid() != 0 && geteuid() != news->pw_uid) {
    return "innd runs only as the news user: run the tests as root or as "
           "news, not as uid " +
           std::to_string(geteuid());
  }
  for (const char* program : programs) {
    const std::string path = InnBin + "/" + program;
    if (access(path.c_str(), X_OK) != 0) {
      return "cannot run " + path + ": " + std::strerror(errno);
    }
  }
  return "";
}

// Milliseconds left until `deadline`, at least 0.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A plain NNTP client over loopback. Texts come back as the article's
// lines with LF line ends: each CR LF of the wire becomes LF, the leading
// dot of a stuffed line is dropped and the final "." line is left out; any
// other CR stays.
class NntpClient {
 public:
  NntpClient() = default;
  ~NntpClient() { Close(); }
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  // Connects to 127.0.0.1:`port` and reads the greeting; false, with
  // Error() set, when no "200" or "201" greeting came within the bound.
  bool Connect(int port) {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Loopback connects at once or is refused at once; no need to bound it.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
      return Fail(std::string("connect: ") + std::strerror(errno));
    }
    deadline_ = Deadline();
    std::string greeting;
    if (!ReadLine(&greeting)) return false;
    if (greeting.rfind("200 ", 0) != 0 && greeting.rfind("201 ", 0) != 0) {
      return Fail("greeting: " + greeting);
    }
    greeting_ = greeting;
    return true;
  }

  // Connects and switches to the reader mode that serves articles.
  bool ConnectReader(int port) {
    if (!Connect(port)) return false;
    const std::string reply = Command("MODE READER");
    if (reply.rfind("200 ", 0) != 0 && reply.rfind("201 ", 0) != 0) {
      return Fail("MODE READER: " + reply);
    }
    return true;
  }

  // Sends `line` and a CR LF; returns the status line without its CR LF, or
  // "" when the connection failed or the server did not answer in time.
  std::string Command(const std::string& line) {
    deadline_ = Deadline();
    const std::string wire = line + "\r\n";
    std::size_t sent = 0;
    while (sent < wire.size()) {
      const ssize_t n =
          send(fd_, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        Fail(std::string("send: ") + std::strerror(errno));
        return "";
      }
      sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    if (!ReadLine(&reply)) return "";
    return reply;
  }

  // Reads the lines of a multi-line answer up to its "." line into `text`.
  bool ReadBlock(std::string* text) {
    text->clear();
    std::string line;
    while (ReadLine(&line)) {
      if (line == ".") return true;
      if (!line.empty() && line[0] == '.') line.erase(0, 1);
      *text += line;
      *text += '\n';
    }
    return false;
  }

  // Closes the connection after a QUIT, so that its nnrpd ends at once.
  void Close() {
    if (fd_ < 0) return;
    const std::string quit = "QUIT\r\n";
    send(fd_, quit.data(), quit.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd_);
    fd_ = -1;
    buffer_.clear();
    read_ = 0;
  }

  const std::string& Error() const { return error_; }
  const std::string& Greeting() const { return greeting_; }

 private:
  static std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::seconds(NNTP_SECONDS);
  }
  bool Fail(const std::string& error) {
    error_ = error;
    return false;
  }

  // One line without its CR LF; a CR or LF on its own stays in the line.
  bool ReadLine(std::string* line) {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n", read_);
      if (end != std::string::npos) {
        line->assign(buffer_, read_, end - read_);
        read_ = end + 2;
        return true;
      }
      // Moving what is left to the front once per receive, not per line,
      // keeps reading a large article linear.
      buffer_.erase(0, read_);
      read_ = 0;
      pollfd ready{fd_, POLLIN, 0};
      const int wait = MillisecondsLeft(deadline_);
      if (wait == 0 || poll(&ready, 1, wait) <= 0) {
        return Fail("no answer within " + std::to_string(NNTP_SECONDS) + " s");
      }
      char chunk[16384];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return Fail("connection closed");
      buffer_.append(chunk, static_cast<std::size_t>(n));
      // An answer the server writes in two pieces would otherwise wait for
      // a delayed acknowledgement of the first, some 40 ms an article.
      const int on = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
  }

  int fd_ = -1;
  std::string buffer_;  // received; read up to read_
  std::size_t read_ = 0;
  std::string error_, greeting_;
  std::chrono::steady_clock::time_point deadline_;
};

// One line of innd's article log: a status, the message-id and the rest.
// Status '+' is an article stored, '-' one rejected (the rest is the reply
// code and the reason), '?' a note on a stored article, 'j' one filed in
// junk.
struct InnLogLine {
  char status = 0;
  std::string id;    // "<...>"; "(null)" when innd could not tell which
  std::string rest;  // behind the id
  std::string line;  // the whole line
};

// What one batch fed through rnews left behind.
struct InnFeed {
  int status = -1;  // rnews's exit status; -1 when it did not exit
  std::string err;  // what rnews wrote on the standard error stream
  std::vector<std::string> refused;  // rnews's report for each refused
                                     // article, e.g. "bad_article missing
                                     // Path" or "rejected 437 No body"
  std::vector<InnLogLine> log;       // innd's article log for the batch

  // The message-ids that innd stored, in the order it took them.
  std::vector<std::string> Stored() const {
    std::vector<std::string> ids;
    for (const InnLogLine& line : log) {
      if (line.status == '+') ids.push_back(line.id);
    }
    return ids;
  }
  // innd's reasons for the articles it rejected ("437 No body").
  std::vector<std::string> Rejections() const {
    std::vector<std::string> reasons;
    for (const InnLogLine& line : log) {
      if (line.status == '-') reasons.push_back(line.rest);
    }
    return reasons;
  }
};

// Splits rnews's verbose reports into their reasons. Each report is
// "stdin: REASON [the article's first bytes...]" and a line feed; the
// quoted bytes may hold line feeds of their own.
inline std::vector<std::string> RnewsReports(const std::string& err) {
  static const std::string prefix = "stdin: ", quote_end = "...]\n";
  std::vector<std::string> reports;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end;
    if (err.compare(pos, prefix.size(), prefix) == 0) {
      const std::size_t from = pos + prefix.size();
      const std::size_t quote = err.find(" [", from);
      const std::size_t line_end = err.find('\n', from);
      if (quote != std::string::npos && quote < line_end) {
        reports.push_back(err.substr(from, quote - from));
        end = err.find(quote_end, quote);
        end = end == std::string::npos ? err.size() : end + quote_end.size();
      } else {
        end = line_end == std::string::npos ? err.size() : line_end + 1;
        reports.push_back(err.substr(from, end - from - 1));
      }
    } else {
      // Anything else rnews says is kept whole, a line at a time.
      const std::size_t line_end = err.find('\n', pos);
      end = line_end == std::string::npos ? err.size() : line_end + 1;
      reports.push_back(
          err.substr(pos, end - pos - (line_end != std::string::npos)));
    }
    pos = end;
  }
  return reports;
}

// Parses innd's article log: "Dec 22 18:30:16.859 + feed <id> rest".
inline std::vector<InnLogLine> ParseInnLog(const std::string& text) {
  std::vector<InnLogLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    InnLogLine entry;
    entry.line = text.substr(pos, end - pos);
    pos = end + 1;
    // The time is the first word with a colon; status, feed and id follow.
    const std::size_t colon = entry.line.find(':');
    const std::size_t status = entry.line.find(' ', colon);
    if (colon == std::string::npos || status == std::string::npos ||
        status + 1 >= entry.line.size()) {
      lines.push_back(entry);
      continue;
    }
    entry.status = entry.line[status + 1];
    const std::size_t feed = entry.line.find(' ', status + 1);
    const std::size_t id = feed == std::string::npos
                               ? std::string::npos
                               : entry.line.find(' ', feed + 1);
    if (id != std::string::npos) {
      const std::size_t id_end = entry.line.find(' ', id + 1);
      entry.id = entry.line.substr(id + 1, id_end == std::string::npos
                                               ? std::string::npos
                                               : id_end - id - 1);
      if (id_end != std::string::npos)
        entry.rest = entry.line.substr(id_end + 1);
    }
    lines.push_back(entry);
  }
  return lines;
}

// An article as the reader side of the server returns it.
struct NntpArticle {
  std::string status;  // "220 1 <id> article", "430 No such article", ...
  std::string text;    // header lines, blank line, body; LF line ends

  bool Found() const { return status.rfind("220 ", 0) == 0; }
};

// A private innd. Start() sets it up; the destructor stops it by its
// process id and removes its directory.
class InnServer {
 public:
  InnServer() = default;
  ~InnServer() { Stop(); }
  InnServer(const InnServer&) = delete;
  InnServer& operator=(const InnServer&) = delete;

  // The path identity innd puts in front of every Path header field.
  static constexpr const char* PATH_HOST = "vortle.test";

  // Writes the configuration, makes the databases and starts innd; returns
  // once it answers NNTP, or fails with the reason and the end of its logs.
  // A port taken by someone else between choosing and binding it makes
  // innd exit at once; a fresh port is then tried, three times in all.
  ::testing::AssertionResult Start() {
    if (const std::string why = InnUnavailable(); !why.empty()) {
      return ::testing::AssertionFailure() << why;
    }
    std::string failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
      Stop();
      dir_ = std::make_unique<ScratchDir>();
      std::string error;
      if (!Configure(&error)) {
        return ::testing::AssertionFailure() << error;
      }
      bool exited = false;
      if (Launch(&error, &exited)) return ::testing::AssertionSuccess();
      failures += error + "\n";
      if (!exited) break;  // running, yet not answering: no retry
    }
    return ::testing::AssertionFailure() << failures << LogTail();
  }

  // Ends innd: SIGTERM, then SIGKILL when it has not gone after a bound.
  // innd notices a signal only when its select wakes up, so a connection
  // wakes it. Then the directory goes.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::seconds(INN_STOP_SECONDS);
      bool gone = false;
      while (!gone && MillisecondsLeft(deadline) > 0) {
        Poke();
        gone = WaitFor(pid_, 500);
      }
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    dir_.reset();
  }

  // Creates `group` (active status "y": anyone may post) through ctlinnd.
  ::testing::AssertionResult NewGroup(const std::string& group) {
    RunResult r = Inn(
        "ctlinnd", {"-t", "10", "-s", "newgroup", group, "y", "vortle-test"});
    if (r.status != 0) {
      return ::testing::AssertionFailure()
             << "ctlinnd newgroup " << group << ": status " << r.status << "\n"
             << r.out << r.err;
    }
    return ::testing::AssertionSuccess();
  }

  // Feeds `batch` to rnews, which offers every article to innd over NNTP
  // on loopback. Waits until innd has written its article log for it.
  InnFeed Feed(const std::string& batch) {
    InnFeed feed;
    const std::string log_path = dir_->Path("log/news");
    const std::size_t before = ScratchDir::ReadFile(log_path).size();
    // -N: a batch that cannot be unpacked fails at once instead of being
    // spooled for later; -v: each refused article is reported on stderr.
    RunResult r = Inn(
        "rnews", {"-N", "-v", "-r", "127.0.0.1", "-P", std::to_string(port_)},
        batch);
    feed.status = r.status;
    feed.err = r.err;
    feed.refused = RnewsReports(r.err);
    // innd buffers its article log; "flush" with no site writes it out.
    Inn("ctlinnd", {"-t", "10", "-s", "flush", ""});
    const std::string log = ScratchDir::ReadFile(log_path);
    if (log.size() > before) feed.log = ParseInnLog(log.substr(before));
    return feed;
  }

  // A connection in reader mode, or null with the reason in `error`.
  std::unique_ptr<NntpClient> Reader(std::string* error) {
    auto client = std::make_unique<NntpClient>();
    if (client->ConnectReader(port_)) return client;
    *error = "no reader connection: " + client->Error();
    return nullptr;
  }

  // The article `which` (a message-id, or a number of `group`).
  NntpArticle Article(const std::string& which, const std::string& group = "") {
    NntpArticle article;
    auto client = Reader(&article.status);
    if (!client) return article;
    if (!group.empty()) client->Command("GROUP " + group);
    article.status = client->Command("ARTICLE " + which);
    if (article.status.empty()) {
      article.status = "no answer: " + client->Error();
    } else if (article.Found() && !client->ReadBlock(&article.text)) {
      article.status = "cut short: " + client->Error();
    }
    return article;
  }

  // The article numbers in `group`, by LISTGROUP; the status line goes to
  // `status` when it is given.
  std::vector<long> ListGroup(const std::string& group,
                              std::string* status = nullptr) {
    std::vector<long> numbers;
    std::string reply;
    auto client = Reader(&reply);
    if (client) reply = client->Command("LISTGROUP " + group);
    if (client && reply.empty()) reply = client->Error();
    if (status != nullptr) *status = reply;
    std::string text;
    if (reply.rfind("211 ", 0) == 0 && client->ReadBlock(&text)) {
      std::size_t pos = 0;
      while (pos < text.size()) {
        numbers.push_back(std::strtol(text.c_str() + pos, nullptr, 10));
        pos = text.find('\n', pos) + 1;
      }
    }
    return numbers;
  }

  // The overview lines of `group` (number, Subject, From, Date, Message-ID,
  // References, bytes, lines, Xref, tab-separated), by OVER.
  std::vector<std::string> Over(const std::string& group) {
    std::vector<std::string> lines;
    std::string error;
    auto client = Reader(&error);
    if (!client) return lines;
    client->Command("GROUP " + group);
    std::string text;
    if (client->Command("OVER 1-").rfind("224 ", 0) == 0 &&
        client->ReadBlock(&text)) {
      std::size_t pos = 0;
      while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    return lines;
  }

  int Port() const { return port_; }

  // The last bytes of innd's logs, for a failure message. innd reports
  // most of its own troubles through syslog(3), not into these files.
  std::string LogTail() const {
    if (!dir_) return "";
    std::string tail;
    for (const char* name : {"innd.out", "log/errlog", "log/news"}) {
      std::string text = dir_->Read(name);
      if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
      tail += std::string("--- ") + name +
              (text.empty() ? " (empty)\n" : "\n") + text;
    }
    return tail;
  }

 private:
  // Runs INN's `program` with INNCONF naming this server's inn.conf,
  // `input` on its standard input, killed when it outlasts the bound.
  RunResult Inn(const std::string& program,
                const std::vector<std::string>& args,
                const std::string& input = "") {
    const std::string path = InnBin + "/" + program;
    std::vector<const char*> argv{path.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const std::string in = dir_->Write(".stdin", input);
    const std::string out = dir_->Path(".stdout"), err = dir_->Path(".stderr");
    const std::string conf = dir_->Path("etc/inn.conf");
    const pid_t pid = fork();
    if (pid == 0) {
      Redirect(in.c_str(), out.c_str(), err.c_str());
      setenv("INNCONF", conf.c_str(), 1);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    RunResult result;
    if (pid < 0) return result;
    int status = 0;
    if (WaitFor(pid, INN_PROGRAM_SECONDS * 1000, &status)) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      result.err = program + " did not end within " +
                   std::to_string(INN_PROGRAM_SECONDS) + " s\n";
    }
    result.out = ScratchDir::ReadFile(out);
    result.err += ScratchDir::ReadFile(err);
    return result;
  }

  // The child's standard streams from and to these files, and nothing else
  // of the test runner's open.
  static void Redirect(const char* in, const char* out, const char* err) {
    const int fd0 = open(in, O_RDONLY);
    const int fd1 = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fd2 = std::strcmp(out, err) == 0
                        ? dup(fd1)
                        : open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }

  // Reaps `pid` if it ends within `milliseconds`; its status goes to
  // `status`.
  static bool WaitFor(pid_t pid, int milliseconds, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    int ignored = 0;
    for (;;) {
      const pid_t done = waitpid(pid, status ? status : &ignored, WNOHANG);
      if (done == pid || (done < 0 && errno == ECHILD)) return true;
      if (MillisecondsLeft(deadline) == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Opens and closes one connection, which wakes innd's select.
  void Poke() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
  }

  // A port that nothing listens on now: bind port 0, see what the system
  // chose, and let it go again for innd.
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
  }

  // The directory tree, its configuration and its empty databases.
  bool Configure(std::string* error) {
    port_ = FreePort();
    if (port_ <= 0) {
      *error = "no free port on 127.0.0.1";
      return false;
    }
    const std::string d = dir_->Path("");
    for (const char* sub :
         {"etc", "db", "spool", "spool/articles", "spool/overview",
          "spool/incoming", "spool/incoming/bad", "spool/outgoing",
          "spool/archive", "log", "run", "tmp", "http", "filter"}) {
      std::filesystem::create_directories(dir_->Path(sub));
    }
    const std::pair<const char*, std::string> settings[] = {
        // Every path inside this directory. pathbin stays INN's own: rnews
        // looks for its unpackers below it.
        {"pathnews", d},
        {"pathbin", InnBin},
        {"pathcontrol", InnBin + "/control"},
        {"pathetc", d + "etc"},
        {"pathdb", d + "db"},
        {"pathspool", d + "spool"},
        {"pathlog", d + "log"},
        {"pathrun", d + "run"},
        {"pathtmp", d + "tmp"},
        {"pathhttp", d + "http"},
        // An empty directory: no Perl or Python filter is loaded, so only
        // innd's own checks apply.
        {"pathfilter", d + "filter"},
        // Required: the name put in front of every Path.
        {"pathhost", PATH_HOST},
        // INN's tools want a domain name, which this host may lack.
        {"domain", PATH_HOST},
        // Required by INN's tools; nothing here sends mail.
        {"mta", "\"/bin/true %s\""},
        {"hismethod", "hisv6"},
        {"ovmethod", "tradindexed"},
        {"port", std::to_string(port_)},
        {"bindaddress", "127.0.0.1"},
        // Digests carry the dates of their articles, often weeks old; 0
        // turns the age check off (the limit of a day into the future
        // stays).
        {"artcutoff", "0"},
        // No status report or timings every few minutes.
        {"status", "0"},
        {"timer", "0"},
        // The reader that checks what was stored must not be turned away
        // when the machine is busy (the tests run side by side): no load
        // limit, where the default refuses readers above a load of 16.
        {"nnrpdloadlimit", "0"},
    };
    std::string conf;
    for (const auto& [name, value] : settings) {
      conf += std::string(name) + ": " + value + "\n";
    }
    dir_->Write("etc/inn.conf", conf);
    // ME is this server; no other entry, so nothing is fed anywhere.
    dir_->Write("etc/newsfeeds", "ME:*::\n");
    // rnews connects from 127.0.0.1 and offers articles with IHAVE; a
    // peer listed here may do that. Readers are handed to nnrpd.
    dir_->Write("etc/incoming.conf",
                "peer local {\n  hostname: \"127.0.0.1\"\n}\n");
    dir_->Write("etc/readers.conf",
                "auth \"local\" {\n  hosts: \"127.0.0.1\"\n"
                "  default: \"<local>\"\n}\n"
                "access \"local\" {\n  users: \"<local>\"\n"
                "  newsgroups: \"*\"\n  access: R\n}\n");
    // One file per article, named by its arrival time; needs no map file.
    dir_->Write("etc/storage.conf",
                "method timehash {\n  newsgroups: *\n  class: 0\n}\n");
    // innd refuses to start without control, control.cancel and junk.
    dir_->Write("db/active",
                "control 0000000000 0000000001 n\n"
                "control.cancel 0000000000 0000000001 n\n"
                "junk 0000000000 0000000001 n\n");
    dir_->Write("db/active.times", "");
    dir_->Write("db/history", "");
    // INN's tools started as root go on as news, as innd must run: the
    // whole tree is theirs.
    if (geteuid() == 0) {
      const passwd* news = getpwnam("news");
      if (news == nullptr) {
        *error = "no user news";
        return false;
      }
      if (!ChangeOwner(d, news->pw_uid, news->pw_gid)) {
        *error = "cannot give " + d + " to news: " + std::strerror(errno);
        return false;
      }
    }
    // The history's dbz index, made fresh (-i) in place (-o).
    RunResult r = Inn("makedbz", {"-i", "-o"});
    if (r.status != 0) {
      *error =
          "makedbz: status " + std::to_string(r.status) + "\n" + r.out + r.err;
      return false;
    }
    return true;
  }

  // Everything below `root`, `root` included, to uid:gid; false (errno
  // set) at the first that fails.
  static bool ChangeOwner(const std::string& root, uid_t uid, gid_t gid) {
    if (lchown(root.c_str(), uid, gid) != 0) return false;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root)) {
      if (lchown(entry.path().c_str(), uid, gid) != 0) return false;
    }
    return true;
  }

  // Starts innd in the foreground (-f: no fork, so its process id is our
  // child's) and waits until it greets on its port.
  // `exited` tells whether innd ended by itself.
  bool Launch(std::string* error, bool* exited) {
    const std::string innd = InnBin + "/innd";
    const std::string conf = dir_->Path("etc/inn.conf");
    const std::string out = dir_->Path("innd.out");
    const passwd* news = getpwnam("news");
    const uid_t uid = news->pw_uid;
    const gid_t gid = news->pw_gid;
    const bool root = geteuid() == 0;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      Redirect("/dev/null", out.c_str(), out.c_str());
      // innd checks that it runs as news, group news.
      if (root && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
                   setuid(uid) != 0)) {
        _exit(126);
      }
      // A test runner that dies takes innd with it. Set after the change
      // of user, which clears it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(125);
      setenv("INNCONF", conf.c_str(), 1);
      execl(innd.c_str(), innd.c_str(), "-f", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      *error = std::string("fork: ") + std::strerror(errno);
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(INN_START_SECONDS);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *exited = true;
        *error = "innd exited at start with status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                 " (innd gives its reasons to syslog only)";
        return false;
      }
      NntpClient client;
      if (client.Connect(port_)) return true;
      if (MillisecondsLeft(deadline) == 0) {
        *error = "innd did not answer on 127.0.0.1:" + std::to_string(port_) +
                 " within " + std::to_string(INN_START_SECONDS) +
                 " s: " + client.Error();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::unique_ptr<ScratchDir> dir_;
  pid_t pid_ = -1;
  int port_ = -1;
};

// A test that needs the private server: it skips with the reason where
// INN cannot run here, and fails instead when VORTLE_REQUIRE_INN is set, as
// CI sets it.
class InnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = InnUnavailable();
    if (why.empty()) return;
    if (InnRequired()) FAIL() << why << " (VORTLE_REQUIRE_INN is set)";
    GTEST_SKIP() << why << "; set VORTLE_REQUIRE_INN=1 to fail instead";
  }

  InnServer server;
};

}  // namespace testing
}  // namespace vortle
