#pragma once
// Digests in the shapes that lists, groups and mail programs send, composed
// from tables of messages, each with the exact bytes that its entry must
// carry: the message from its first header line up to the line where the
// next separator begins (a MIME part: up to its delimiter line), RFC 934
// stuffing undone and indented header lines unindented.

#include <string>
#include <vector>

namespace vortle {
namespace testing {

// One message as its author sent it: header lines and body, each line
// ending in a line feed.
struct Letter {
  std::string headers, body;
  std::string Text() const { return headers + "\n" + body; }
};

// A built digest: the mail as a packet holds it, and the articles that it
// must be cut into, in order.
struct LayoutDigest {
  std::string name;    // the row
  std::string layout;  // its Layout= name in digests.cfg; "mime" for MIME
  std::string message;
  std::vector<std::string> articles;
};

// `text` with `subject` (a whole line) in place of its first Subject line.
inline std::string WithSubject(std::string text, const std::string& subject) {
  const std::size_t at = text.find("Subject:");
  text.replace(at, text.find('\n', at) + 1 - at, subject);
  return text;
}

// Messages of a garden list, for the plain layouts and the MIME digests.
// Between them: a signature, quoted text, lines that begin with "-" (a
// stuffed layout must stuff them), header names in lower case, a folded
// header line, a quoted reply with header lines of its own.
inline const std::vector<Letter>& GardenLetters() {
  static const std::vector<Letter> letters = {
      {"Date: Mon, 02 Mar 2026 09:14:55 +0000\n"
       "From: Hedda Marsh <hedda@example.net>\n"
       "Subject: Re: Seed potatoes\n"
       "Message-ID: <hm1@example.net>\n",
       "Ivo wrote:\n"
       "> Which variety sprouts first under fleece?\n"
       ">\n"
       "> Ivo\n"
       "\n"
       "Red Duke of York, by a week in my beds.\n"
       "\n"
       "-- \n"
       "Hedda, plot 14\n"},
      {"From: Ivo Thorn <ivo@example.org>\n"
       "Subject: What I carry\n"
       "Date: Mon, 02 Mar 2026 11:02:10 +0000\n"
       "Message-ID: <it7@example.org>\n",
       "To the plot, every Saturday:\n"
       "- a fork\n"
       "- twine\n"
       "--no power tools--\n"
       "-\n"
       "----\n"
       "- -twice stuffed already\n"
       "Ivo\n"},
      {"from: Jonas Reed <jonas@example.com>\n"
       "date: Tue, 03 Mar 2026 07:30:19 +0100\n"
       "subject: Slugs again\n"
       "message-id: <jr.3@example.com>\n"
       "In-Reply-To: <hm1@example.net>\n",
       "Beer traps work, but the hedgehog under the shed does more.\n"},
      {"Date: Tue, 03 Mar 2026 12:00:00 +0000\n"
       "From: Kai Lindqvist <kai@example.org>\n"
       "Subject: Fwd: Rents\n"
       "Message-ID: <kl.12@example.org>\n",
       "See below.\n"
       "\n"
       "-----Original Message-----\n"
       "From: Town Office\n"
       "Sent: Monday, March 2, 2026 4:10 PM\n"
       "Subject: Rents\n"
       "\n"
       "Rents rise by three per cent in April.\n"},
      {"Date: Wed, 04 Mar 2026 05:31:02 +0000\n"
       "From: Lotte Brand <lotte@example.net>\n"
       "To: ppp@lists.example.org,\n"
       " growers@example.net\n"
       "Subject: Frost tonight\n"
       "Message-ID: <lb.44@example.net>\n",
       "Cover the beans.\n"
       "    (The forecast says three below.)\n"
       "\n"
       "Lotte\n"},
  };
  return letters;
}

// RFC 1153: masthead and topics, a line of 70 hyphens, messages between
// lines of 30 hyphens with a blank line on either side, then "End of ...
// Digest" and a line of asterisks.
inline LayoutDigest Rfc1153Digest() {
  LayoutDigest d{"RFC 1153", "rfc1153", "", {}};
  d.message =
      "From: ppp-request@lists.example.org\n"
      "To: ppp@lists.example.org\n"
      "Subject: Ppp digest, Vol 1 #2 - 5 msgs\n"
      "Date: Wed, 04 Mar 2026 06:00:00 +0000\n"
      "Message-ID: <ppp.v1n2@lists.example.org>\n"
      "Reply-To: ppp@lists.example.org\n"
      "\n"
      "Ppp Digest            Wed, 04 Mar 2026          Volume 1 : Issue 2\n"
      "\n"
      "Today's Topics:\n"
      "\n"
      "                Re: Seed potatoes\n"
      "                What I carry\n"
      "                Slugs again\n"
      "                Fwd: Rents\n"
      "                Frost tonight\n"
      "\n" +
      std::string(70, '-') + "\n\n";
  for (const Letter& letter : GardenLetters()) {
    // "- -twice stuffed already" stays as it is: only a stuffed layout
    // loses the "- ".
    d.message += letter.Text() + "\n" + std::string(30, '-') + "\n\n";
    d.articles.push_back(letter.Text() + "\n");
  }
  d.message +=
      "End of Ppp Digest V1 #2\n"
      "***********************\n";
  return d;
}

// What a list manager sends as a plain digest: "Message: N" in front of
// every header block, and behind the last separator a footer that begins
// with a line of underscores and names the list, then "End of ... Digest,
// Vol N, Issue M" and asterisks. Of the garden list's first four letters,
// or of `letters`.
inline LayoutDigest ListManagerDigest(const std::vector<Letter>& letters) {
  LayoutDigest d{"list manager, plain", "list-manager", "", {}};
  d.message =
      "From: internet-request@lists.example.org\n"
      "Subject: Internet Digest, volume 42\n"
      "To: internet@lists.example.org\n"
      "Date: Wed, 04 Mar 2026 12:00:03 +0000\n"
      "Message-ID: <mailman.4207.1@lists.example.org>\n"
      "Content-Type: text/plain; charset=\"us-ascii\"\n"
      "MIME-Version: 1.0\n"
      "\n"
      "To post to the Internet list, write to\n"
      "\tinternet@lists.example.org\n"
      "\n"
      "To leave the list or change your options, see\n"
      "\thttps://lists.example.org/listinfo/internet\n"
      "or write \"help\" to\n"
      "\tinternet-request@lists.example.org\n"
      "\n"
      "Please give your reply a Subject of its own, not the digest's.\n"
      "\n"
      "\n"
      "Today's Topics:\n"
      "\n"
      "   1. Re: Seed potatoes (Hedda Marsh)\n"
      "   2. What I carry (Ivo Thorn)\n"
      "   3. Slugs again (Jonas Reed)\n"
      "   4. Fwd: Rents (Kai Lindqvist)\n"
      "\n"
      "\n" +
      std::string(70, '-') + "\n\n";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const Letter& letter = letters[i];
    const std::string text = letter.headers +
                             "Content-Type: text/plain; charset=us-ascii\n\n" +
                             letter.body;
    d.message += "Message: " + std::to_string(i + 1) + "\n" + text + "\n" +
                 std::string(30, '-') + "\n\n";
    d.articles.push_back(text + "\n");
  }
  d.message +=
      "_______________________________________________\n"
      "Internet mailing list\n"
      "internet@lists.example.org\n"
      "https://lists.example.org/listinfo/internet\n"
      "\n"
      "\n"
      "End of Internet Digest, Vol 42, Issue 7\n"
      "***************************************\n";
  return d;
}

inline LayoutDigest ListManagerDigest() {
  return ListManagerDigest(
      {GardenLetters().begin(), GardenLetters().end() - 1});
}

// One MIME part: its header lines, the blank line and its content, behind
// the delimiter of `boundary`.
inline std::string Part(const std::string& boundary, const std::string& headers,
                        const std::string& content) {
  return "--" + boundary + "\n" + headers + "\n" + content;
}

// A part of a multipart/digest that holds `letter`, a message/rfc822 part
// or, with `bare`, one without header lines, as the digest's default type;
// a blank line behind the message. Appends its article.
inline std::string MessagePart(const std::string& boundary,
                               const Letter& letter, bool bare,
                               std::vector<std::string>& articles) {
  articles.push_back(letter.Text() + "\n");
  return Part(boundary, bare ? "" : "Content-Type: message/rfc822\n",
              letter.Text() + "\n");
}

// The message/rfc822 parts of `letters` and the close delimiter.
inline std::string DigestParts(const std::string& boundary,
                               const std::vector<Letter>& letters,
                               std::vector<std::string>& articles) {
  std::string text;
  for (const Letter& letter : letters)
    text += MessagePart(boundary, letter, false, articles);
  return text + "--" + boundary + "--\n";
}

// A list manager's MIME digest: a multipart/mixed of masthead, topics, the
// multipart/digest of the messages and the footer, with quoted boundaries.
// Without its own header block: the content of the mail, or of the part,
// that carries it, behind "Content-Type: multipart/mixed; ...".
inline std::string MixedDigestBody(std::vector<std::string>& articles) {
  const std::string outer = "===============7381962240418775110==";
  const std::string inner = "===============0935128843109287446==";
  return Part(outer,
              "Content-Type: text/plain; charset=\"us-ascii\"\n"
              "MIME-Version: 1.0\n"
              "Content-Transfer-Encoding: 7bit\n"
              "Content-Description: Internet Digest, Vol 42, Issue 8\n",
              "To post to the Internet list, write to\n"
              "\tinternet@lists.example.org\n"
              "\n") +
         Part(outer,
              "Content-Type: text/plain; charset=\"us-ascii\"\n"
              "Content-Description: Today's Topics (3 messages)\n",
              "Today's Topics:\n"
              "\n"
              "   1. Re: Seed potatoes (Hedda Marsh)\n"
              "   2. Slugs again (Jonas Reed)\n"
              "   3. Frost tonight (Lotte Brand)\n"
              "\n") +
         Part(outer,
              "Content-Type: multipart/digest;\n"
              " boundary=\"" +
                  inner +
                  "\"\n"
                  "MIME-Version: 1.0\n",
              DigestParts(
                  inner,
                  {GardenLetters()[0], GardenLetters()[2], GardenLetters()[4]},
                  articles) +
                  "\n") +
         Part(outer,
              "Content-Type: text/plain; charset=\"us-ascii\"\n"
              "Content-Description: Digest Footer\n",
              "_______________________________________________\n"
              "Internet mailing list\n"
              "https://lists.example.org/listinfo/internet\n"
              "\n") +
         "--" + outer + "--\n";
}

// The header block of that digest, up to its Content-Type.
inline const std::string MixedDigestHeaders =
    "From: internet-request@lists.example.org\n"
    "Subject: Internet Digest, volume 42\n"
    "Date: Thu, 05 Mar 2026 12:00:02 +0000\n"
    "Message-ID: <mailman.4208.1@lists.example.org>\n"
    "MIME-Version: 1.0\n";
inline const std::string MixedType =
    "Content-Type: multipart/mixed;\n"
    " boundary=\"===============7381962240418775110==\"\n";

inline LayoutDigest MimeMixedDigest() {
  LayoutDigest d{
      "MIME, multipart/digest inside multipart/mixed", "mime", "", {}};
  d.message = MixedDigestHeaders + MixedType + "\n" +
              "This is a multi-part message in MIME format.\n" +
              MixedDigestBody(d.articles);
  return d;
}

// A bare multipart/digest, its boundary folded onto the next line and
// holding spaces, its parts without header lines but the last, and an
// epilogue.
inline LayoutDigest MimeFoldedDigest() {
  LayoutDigest d{"MIME, a folded boundary with spaces", "mime", "", {}};
  const std::string b = "digest of the week 9";
  d.message =
      "From: Ana Weir <ana@example.com>\n"
      "Subject: Test digest\n"
      "Date: Thu, 05 Mar 2026 20:15:00 +0000\n"
      "Message-ID: <td.9@example.com>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/digest;\n"
      "\tboundary=\"" +
      b +
      "\"\n"
      "\n"
      "Three messages of this week.\n"
      "\n";
  // One statement each: the order of the articles is the order of the calls.
  d.message += MessagePart(b, GardenLetters()[1], true, d.articles);
  d.message += MessagePart(b, GardenLetters()[3], true, d.articles);
  d.message += MessagePart(b, GardenLetters()[2], false, d.articles);
  d.message += "--" + b + "--\nThat was the week.\n";
  return d;
}

// A digest whose boundary is 28 hyphens: its delimiters are lines of 30
// hyphens, as RFC 1153 separators are, and its preamble ends with a line
// of 70 of them.
inline LayoutDigest MimeDashesDigest() {
  LayoutDigest d{
      "MIME, delimiters that look like RFC 1153 separators", "mime", "", {}};
  const std::string b(28, '-');
  d.message =
      "From: net-digest-request@example.edu\n"
      "Subject: digest\n"
      "Date: Fri, 17 Mar 1995 04:12:00 -0500\n"
      "Message-ID: <9503170412.AA01@example.edu>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/digest; boundary=\"" +
      b +
      "\"\n"
      "\n"
      "Net Digest             Fri, 17 Mar 95           Volume 3 : Issue 11\n"
      "\n"
      "Today's Topics:\n"
      "                      Re: Seed potatoes\n"
      "                      What I carry\n"
      "\n" +
      std::string(70, '-') + "\n\n";
  d.message +=
      DigestParts(b, {GardenLetters()[0], GardenLetters()[1]}, d.articles);
  d.message +=
      "\n"
      "End of Net Digest\n"
      "*****************\n";
  return d;
}

// A mail of type message/rfc822 whose message is the list manager's MIME
// digest.
inline LayoutDigest WrappedDigest() {
  LayoutDigest d{
      "a message/rfc822 mail that wraps a MIME digest", "mime", "", {}};
  d.message =
      "From: Pia Holm <pia@example.com>\n"
      "To: Ana Weir <ana@example.com>\n"
      "Subject: Fwd: Internet Digest, volume 42\n"
      "Date: Thu, 05 Mar 2026 21:40:00 +0000\n"
      "Message-ID: <fwd.1@example.com>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: message/rfc822\n"
      "\n" +
      MixedDigestHeaders + MixedType + "\n" + MixedDigestBody(d.articles);
  return d;
}

// A multipart/mixed mail: a note, then the MIME digest as a message/rfc822
// part; the digest's header block travels in the part.
inline std::string ForwardParts(const std::string& boundary,
                                std::vector<std::string>& articles) {
  return Part(boundary, "Content-Type: text/plain; charset=us-ascii\n",
              "Here is the digest you missed.\n"
              "\n"
              "-- \n"
              "Pia\n"
              "\n") +
         Part(boundary,
              "Content-Type: message/rfc822\n"
              "Content-Disposition: inline\n",
              MixedDigestHeaders + MixedType + "\n" +
                  MixedDigestBody(articles) + "\n") +
         "--" + boundary + "--\n";
}

inline LayoutDigest ForwardedDigest() {
  LayoutDigest d{
      "a MIME digest forwarded as a message/rfc822 part", "mime", "", {}};
  d.message =
      "From: Pia Holm <pia@example.com>\n"
      "Subject: Fwd: the digest you missed\n"
      "Date: Thu, 05 Mar 2026 21:45:00 +0000\n"
      "Message-ID: <fwd.2@example.com>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"fwd-2\"\n"
      "\n" +
      ForwardParts("fwd-2", d.articles);
  return d;
}

// The same forward, signed: a multipart/signed of the multipart/mixed and
// an application/pgp-signature part.
inline LayoutDigest SignedForwardedDigest() {
  LayoutDigest d{
      "a forwarded MIME digest inside multipart/signed", "mime", "", {}};
  d.message =
      "From: Pia Holm <pia@example.com>\n"
      "Subject: Signed: the digest you missed\n"
      "Date: Thu, 05 Mar 2026 21:50:00 +0000\n"
      "Message-ID: <fwd.3@example.com>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/signed; micalg=pgp-sha256;\n"
      " protocol=\"application/pgp-signature\"; boundary=\"sig-3\"\n"
      "\n"
      "Signed; the signature is the last part.\n" +
      Part("sig-3", "Content-Type: multipart/mixed; boundary=\"fwd-3\"\n",
           ForwardParts("fwd-3", d.articles) + "\n") +
      Part("sig-3",
           "Content-Type: application/pgp-signature; name=\"signature.asc\"\n"
           "Content-Description: OpenPGP digital signature\n",
           "-----BEGIN PGP SIGNATURE-----\n"
           "\n"
           "iHUEARYIAB0WIQTnotarealsignatureatallnotarealsignatureQUJD\n"
           "=AbCd\n"
           "-----END PGP SIGNATURE-----\n"
           "\n") +
      "--sig-3--\n";
  return d;
}

// A forwarded message/rfc822 part whose message is no multipart/digest but
// a multipart/mixed of message/rfc822 parts, with a Subject that the digest
// test accepts.
inline LayoutDigest ForwardedMixedDigest() {
  LayoutDigest d{
      "a forwarded multipart/mixed whose Subject says digest", "mime", "", {}};
  const std::string inner = Part("in-4", "Content-Type: text/plain\n",
                                 "Two messages this time.\n\n") +
                            Part("in-4", "Content-Type: message/rfc822\n",
                                 GardenLetters()[3].Text() + "\n") +
                            Part("in-4", "Content-Type: message/rfc822\n",
                                 GardenLetters()[4].Text() + "\n") +
                            "--in-4--\n";
  d.articles = {GardenLetters()[3].Text() + "\n",
                GardenLetters()[4].Text() + "\n"};
  d.message =
      "From: Pia Holm <pia@example.com>\n"
      "Subject: Fwd: Test digest\n"
      "Date: Thu, 05 Mar 2026 22:00:00 +0000\n"
      "Message-ID: <fwd.4@example.com>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"fwd-4\"\n"
      "\n" +
      Part("fwd-4", "Content-Type: text/plain\n", "For your files.\n\n") +
      Part("fwd-4", "Content-Type: message/rfc822\n",
           "From: growers-request@example.net\n"
           "Subject: Test digest\n"
           "Date: Thu, 05 Mar 2026 06:00:00 +0000\n"
           "Message-ID: <growers.4@example.net>\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"in-4\"\n"
           "\n" +
               inner + "\n") +
      "--fwd-4--\n";
  return d;
}

// RFC 934 stuffing: a line that begins with "-" gets "- " in front, unless
// it begins with "- " and a byte that is no "-" (a bullet such as "- a
// fork" can be taken for no boundary, and many senders leave it).
inline std::string Stuffed(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from) + 1;
    const std::string line = text.substr(from, end - from);
    const bool bullet = line.size() > 2 && line[1] == ' ' && line[2] != '-';
    if (line[0] == '-' && !bullet) out += "- ";
    out += line;
    from = end;
  }
  return out;
}

// Messages forwarded in one mail as MH writes it: a preamble, boundaries
// "------- Forwarded message", "------- Message 2" and "------- End of
// Forwarded message", lines that begin with "-" stuffed, and a trailer of
// two lines.
inline LayoutDigest Rfc934Digest() {
  LayoutDigest d{"RFC 934", "rfc934", "", {}};
  d.message =
      "From: Una Vale <una@example.org>\n"
      "To: Vic Pike <vic@example.org>\n"
      "Subject: digest\n"
      "Date: Thu, 05 Mar 2026 08:00:00 +0000\n"
      "Message-ID: <uv.934@example.org>\n"
      "\n"
      "Vic, the thread you asked for.\n"
      "\n";
  const std::vector<Letter> letters = {GardenLetters()[0], GardenLetters()[1],
                                       GardenLetters()[3]};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    d.message += i == 0 ? "------- Forwarded message\n\n"
                        : "------- Message " + std::to_string(i + 1) + "\n\n";
    d.message += Stuffed(letters[i].Text()) + "\n";
    d.articles.push_back(letters[i].Text() + "\n");
  }
  d.message +=
      "------- End of Forwarded message\n"
      "\n"
      "Keep them for the meeting.\n"
      "Una\n";
  return d;
}

// Messages of a group, in the shape the Yahoo! and Google digests give
// them: Date, From and Subject, no id.
inline const std::vector<Letter>& GroupLetters() {
  static const std::vector<Letter> letters = {
      {"Date: Mon, 02 Mar 2026 09:14:55 -0000\n"
       "From: \"Hedda Marsh\" <hedda@example.net>\n"
       "Subject: Re: Seed potatoes\n",
       "Red Duke of York, by a week.\n"
       "\n"
       "--- In allotments@groups.example, Ivo wrote:\n"
       "> Which variety sprouts first?\n"
       "\n"},
      {"Date: Mon, 02 Mar 2026 11:02:10 -0000\n"
       "From: \"Ivo Thorn\" <ivo@example.org>\n"
       "Subject: What I carry\n",
       "- a fork\n"
       "- twine\n"
       "\n"
       "-- \n"
       "Ivo\n"},
      {"Date: Tue, 03 Mar 2026 07:30:19 -0000\n"
       "From: \"Jonas Reed\" <jonas@example.com>\n"
       "Subject: Slugs again\n",
       "   Beer traps.\n"},
  };
  return letters;
}

// A Yahoo! Groups digest: a sponsor block, "There are N messages in this
// issue.", the topics, each message behind two lines of 72 underscores and
// "Message: N", its Date and From lines indented to line up with Subject,
// and a footer of links. Of the group's letters, or of `letters`.
inline LayoutDigest YahooDigest(const std::vector<Letter>& letters) {
  LayoutDigest d{"Yahoo! Groups", "yahoo", "", {}};
  const std::string rule =
      std::string(72, '_') + "\n" + std::string(72, '_') + "\n";
  d.message =
      "From: allotments@groups.example\n"
      "To: allotments@groups.example\n"
      "Subject: [allotments] Digest Number 1187\n"
      "Date: 3 Mar 2026 10:22:41 -0000\n"
      "Message-ID: <1175926961.410.digest@groups.example>\n"
      "Mailing-List: list allotments@groups.example\n"
      "\n"
      "------------------------ Sponsor ---------------------~-->\n"
      "Seeds to your door, this spring only.\n"
      "http://ads.example.com/seeds/click\n"
      "----------------------------------------------------------~->\n"
      "\n"
      "There are 3 messages in this issue.\n"
      "\n"
      "Topics in this digest:\n"
      "\n"
      "      1. Re: Seed potatoes\n"
      "           From: Hedda Marsh\n"
      "      2. What I carry\n"
      "           From: Ivo Thorn\n"
      "      3. Slugs again\n"
      "           From: Jonas Reed\n"
      "\n"
      "\n";
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const Letter& letter = letters[i];
    // "Date:" and "From:" are three bytes shorter than "Subject:".
    std::string indented;
    std::size_t from = 0;
    while (from < letter.headers.size()) {
      const std::size_t end = letter.headers.find('\n', from) + 1;
      const std::string line = letter.headers.substr(from, end - from);
      indented += (line.compare(0, 8, "Subject:") == 0 ? "" : "   ") + line;
      from = end;
    }
    d.message += rule + "\nMessage: " + std::to_string(i + 1) + "\n" +
                 indented + "\n" + letter.body + "\n";
    d.articles.push_back(letter.Text() + "\n");
  }
  d.message += rule +
               "\n"
               "\n" +
               std::string(72, '-') +
               "\n"
               "Groups Links\n"
               "\n"
               "<*> To visit your group on the web, go to:\n"
               "    http://groups.example.com/group/allotments/\n"
               "\n"
               "<*> To leave this group, send an email to:\n"
               "    allotments-unsubscribe@groups.example\n"
               "\n" +
               std::string(72, '-') + "\n";
  return d;
}

inline LayoutDigest YahooDigest() { return YahooDigest(GroupLetters()); }

// A Google Groups digest: the topics, then per topic a block of its line
// between lines of "=", and its messages behind "== 1 of 2 ==" or, in the
// later shape, "---------- 1 of 2 ----------"; a footer at the end. Of the
// group's letters, or of three `letters`: two in the first topic, one in
// the second.
inline LayoutDigest GoogleDigest(bool later,
                                 const std::vector<Letter>& letters) {
  LayoutDigest d{later ? "Google Groups, \"---------- 1 of 2 ----------\""
                       : "Google Groups, \"== 1 of 2 ==\"",
                 "google",
                 "",
                 {}};
  const std::string rule = std::string(78, '=') + "\n";
  auto mark = [later](std::size_t n, std::size_t of) {
    const std::string text = std::to_string(n) + " of " + std::to_string(of);
    return later ? "---------- " + text + " ----------\n"
                 : "== " + text + " ==\n";
  };
  d.message =
      "From: allotments+noreply@groups.example.com\n"
      "To: Digest Recipients <allotments@groups.example.com>\n"
      "Subject: [allotments] 3 new messages in 2 topics - digest\n"
      "Date: Tue, 03 Mar 2026 11:00:00 +0000\n"
      "Message-ID: <0016e6d7e1a3@groups.example.com>\n"
      "\n"
      "allotments\n"
      "http://groups.example.com/group/allotments?hl=en\n"
      "\n"
      "allotments@groups.example.com\n"
      "\n"
      "Today's topics:\n"
      "\n"
      "* Seed potatoes - 2 messages, 2 authors\n"
      "  http://groups.example.com/group/allotments/t/5d1c\n"
      "* Slugs again - 1 messages, 1 author\n"
      "  http://groups.example.com/group/allotments/t/90ae\n"
      "\n";
  auto topic = [&](const std::string& name, const std::string& id) {
    d.message += rule + (later ? "Topic: " : "TOPIC: ") + name + "\n" +
                 (later ? "Url: " : "") +
                 "http://groups.example.com/group/allotments/t/" + id + "\n" +
                 rule + "\n";
  };
  auto message = [&](const Letter& letter, std::size_t n, std::size_t of) {
    d.message += mark(n, of) + letter.Text() + "\n\n";
    d.articles.push_back(letter.Text() + "\n\n");
  };
  topic("Seed potatoes", "5d1c");
  message(letters[0], 1, 2);
  message(letters[1], 2, 2);
  topic("Slugs again", "90ae");
  message(letters[2], 1, 1);
  d.message +=
      rule +
      "\n"
      "You received this message because you are subscribed to the group\n"
      "\"allotments\". To leave it, write to\n"
      "allotments+unsubscribe@groups.example.com\n";
  return d;
}

inline LayoutDigest GoogleDigest(bool later) {
  return GoogleDigest(later, GroupLetters());
}

// Letters whose text holds a line that looks like a separator of one of
// the layouts, but lacks what follows a separator there ("Message: N", a
// message's header lines): the line and the text behind it are the
// letter's.
inline Letter RuledTableLetter() {
  return {
      "From: Ivo Thorn <ivo@example.org>\n"
      "Subject: Sowing dates\n"
      "Date: Mon, 02 Mar 2026 14:00:00 +0000\n"
      "Message-ID: <it8@example.org>\n",
      "Crop          Under glass\n" + std::string(30, '-') +
          "\n"
          "\n"
          "Tomatoes      March\n"
          "Leeks         February\n"};
}

inline Letter UnderlinedHeadingLetter() {
  return {
      "Date: Mon, 02 Mar 2026 15:00:00 -0000\n"
      "From: \"Lotte Brand\" <lotte@example.net>\n"
      "Subject: Minutes\n",
      "Minutes of the plot meeting\n" + std::string(27, '=') +
          "\n"
          "\n"
          "Rents: agreed.\n"
          "Water: the tap by plot 9 is mended.\n"};
}

inline Letter SignatureLineLetter() {
  return {
      "Date: Mon, 02 Mar 2026 16:00:00 -0000\n"
      "From: \"Kai Lindqvist\" <kai@example.org>\n"
      "Subject: Petition\n",
      "Sign below, please:\n"
      "\n" +
          std::string(72, '_') +
          "\n"
          "\n"
          "Names go in by Friday.\n"};
}

// Each layout whose separator such a line resembles, with that letter
// among the others.
inline std::vector<LayoutDigest> SeparatorLikeLineDigests() {
  std::vector<LayoutDigest> digests = {
      ListManagerDigest(
          {GardenLetters()[0], RuledTableLetter(), GardenLetters()[2]}),
      GoogleDigest(false, {UnderlinedHeadingLetter(), GroupLetters()[1],
                           GroupLetters()[2]}),
      GoogleDigest(true, {GroupLetters()[0], GroupLetters()[1],
                          UnderlinedHeadingLetter()}),
      YahooDigest({GroupLetters()[0], SignatureLineLetter()}),
  };
  for (LayoutDigest& digest : digests) digest.name += ", a separator-like line";
  return digests;
}

// Every layout once, as its list sends it.
inline std::vector<LayoutDigest> AllLayoutDigests() {
  return {Rfc1153Digest(),    ListManagerDigest(),     MimeMixedDigest(),
          MimeFoldedDigest(), MimeDashesDigest(),      WrappedDigest(),
          ForwardedDigest(),  SignedForwardedDigest(), ForwardedMixedDigest(),
          Rfc934Digest(),     YahooDigest(),           GoogleDigest(false),
          GoogleDigest(true)};
}

// Ordinary mails that a packet of digests holds between them: none is a
// digest, and none may leave an entry.
inline std::vector<std::string> OrdinaryMails() {
  return {
      // a signature
      "From: Ana Weir <ana@example.com>\n"
      "To: Pia Holm <pia@example.com>\n"
      "Subject: Lunch on Thursday?\n"
      "Date: Tue, 03 Mar 2026 10:00:00 +0000\n"
      "Message-ID: <lunch@example.com>\n"
      "\n"
      "At noon, by the gate?\n"
      "\n"
      "-- \n"
      "Ana\n",
      // a reply that quotes the mail it answers, as some mail programs do
      "From: Pia Holm <pia@example.com>\n"
      "Subject: RE: Lunch on Thursday?\n"
      "Date: Tue, 03 Mar 2026 10:20:00 +0000\n"
      "Message-ID: <re.lunch@example.com>\n"
      "\n"
      "Yes, noon.\n"
      "\n"
      "-----Original Message-----\n"
      "From: Ana Weir\n"
      "Sent: Tuesday, March 3, 2026 10:00 AM\n"
      "To: Pia Holm\n"
      "Subject: Lunch on Thursday?\n"
      "\n"
      "At noon, by the gate?\n",
      // a line of 70 dashes under a table
      "From: Kai Lindqvist <kai@example.org>\n"
      "Subject: Plot rota\n"
      "Date: Tue, 03 Mar 2026 11:00:00 +0000\n"
      "\n"
      "Week    Who\n" +
          std::string(70, '-') +
          "\n"
          "10      Kai\n"
          "11      Lotte\n" +
          std::string(30, '-') +
          "\n"
          "\n"
          "Kai\n",
      // an attachment and a forwarded message
      "From: Lotte Brand <lotte@example.net>\n"
      "Subject: Fwd: Rents, and the plan\n"
      "Date: Tue, 03 Mar 2026 12:30:00 +0000\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"att-1\"\n"
      "\n" +
          Part("att-1", "Content-Type: text/plain\n",
               "The plan, and the office's mail.\n\n") +
          Part("att-1",
               "Content-Type: application/pdf; name=\"plan.pdf\"\n"
               "Content-Transfer-Encoding: base64\n"
               "Content-Disposition: attachment; filename=\"plan.pdf\"\n",
               "JVBERi0xLjQKJcfsj6IKbm90IGEgcmVhbCBwZGYK\n\n") +
          Part("att-1", "Content-Type: message/rfc822\n",
               GardenLetters()[3].Text() + "\n") +
          "--att-1--\n",
  };
}

}  // namespace testing
}  // namespace vortle
