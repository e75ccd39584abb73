#pragma once

// Small stateless routines on byte strings shared by the HTTP exchange and the
// socket: cutting text at delimiters, trimming, line ends, header unfolding,
// Base64, IP literals, URL splitting and moving text in and out of streams.
// Positions are 1-based; comparisons are exact unless a routine says otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/stream.h"
#include "runtime/tick.h"

namespace corvandel::http {

// The millisecond tick counter lives in the runtime; it is part of this
// toolbox for the socket's timeouts and bandwidth limits.
using runtime::CurrentTick;
using runtime::TickSpan;

// The part before the first occurrence of delimiter, or the whole text when
// it does not occur.
std::string TextBefore(std::string_view text, std::string_view delimiter);
// The part after the first occurrence of delimiter, or the whole text when it
// does not occur.
std::string TextAfter(std::string_view text, std::string_view delimiter);

// Returns TextBefore(text, delimiter) and leaves what follows the delimiter in
// text; text becomes empty when the delimiter does not occur.
std::string TakeField(std::string& text, std::string_view delimiter);
// TakeField, with blanks trimmed from both the result and the remainder.
std::string TakeFieldTrimmed(std::string& text, std::string_view delimiter);

// Blank trimming removes the blank (code 32) only.
std::string TrimBlanks(std::string_view text);
std::string TrimBlanksLeft(std::string_view text);
std::string TrimBlanksRight(std::string_view text);

// Trimming removes every character with a code from 0 to 32.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// A whole decimal integer, optionally signed, or hexadecimal after a leading
// "$"; defaultValue for anything else, including values outside 32 bits.
int32_t ParseIntDef(std::string_view text, int32_t defaultValue);

struct TLineEnd {
  int32_t Position = -1;    // 1-based position of the line end, -1 when none
  std::string Terminator;   // CR, LF, CR LF or LF CR; empty when none
};

// Finds the first CR or LF. A line end that is the last character of text is
// reported alone even when its partner may still be on the way.
TLineEnd FindLineEnd(std::string_view text);

// Returns lines[index] joined with the continuation lines that follow it
// (those beginning with a blank, tab, double quote, ":" or "=") and advances
// index past them. The list's last entry is never taken as a continuation.
std::string NextHeaderLine(const std::vector<std::string>& lines, std::size_t& index);

// Standard Base64 (RFC 4648), padded with "=" to a multiple of 4.
std::string Base64Encode(std::string_view bytes);

// text with every %XX replaced by its byte; false, with decoded undefined,
// for a '%' not followed by two hex digits. '+' stays as it is.
bool PercentDecode(std::string_view text, std::string& decoded);

// Writes all bytes at the stream's current position.
void AppendTextToStream(runtime::TStream& stream, std::string_view bytes);
// Reads up to count bytes from the stream's position; the result is as long
// as what was read.
std::string ReadTextFromStream(runtime::TStream& stream, std::size_t count);

// Four dot-separated decimal fields from 0 to 255.
bool IsIPv4Literal(std::string_view text);
// Hexadecimal groups separated by colons with at most one "::" gap, the
// last two groups possibly written as an IPv4 address ("::ffff:10.0.0.1"),
// and an optional hexadecimal "%zone"; "::" alone is a literal too, and so
// is a text that ends in the gap ("fe80::"). The one judge of what an IPv6 literal is,
// for the socket, the request's Host line, proxies and no_proxy alike.
bool IsIPv6Literal(std::string_view text);

// The address an IP literal stands for, in network order: 4 bytes for an
// IPv4 literal, 16 for an IPv6 one (without its zone); empty for any other
// text. Accepts exactly what IsIPv4Literal and IsIPv6Literal accept.
std::string IPLiteralBytes(std::string_view text);

// The host as a URL, a Host line or a CONNECT request writes it: an IPv6
// literal in brackets, any other host as it is.
std::string BracketedHost(std::string_view host);

struct TURLParts {
  std::string Protocol = "http";
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port = "80";
  std::string Path;
  std::string Parameters;
  std::string RequestURI;  // path and parameters as sent on a request line
};

// Splits a URL of the form protocol://user:password@host:port/path?parameters.
// Missing parts take their defaults: "http", port "80" (443 for https, 21 for
// ftp), path "/", host "localhost". A fragment stays in the path.
TURLParts SplitURL(std::string_view url);

// The same, into separate variables; returns the request URI.
std::string SplitURL(std::string_view url, std::string& protocol, std::string& user,
                     std::string& password, std::string& host, std::string& port,
                     std::string& path, std::string& parameters);

}  // namespace corvandel::http
