/*
 * Gives the gate's messages as compile-time string views, so that reporting code and tests share
 * one spelling. Some constants are whole messages, while others are pieces to which the caller
 * joins a value: those named Prefix end in a space and take the value after them, and the one
 * named Suffix starts with a space and takes it before. The socket code wraps a piece in a
 * std::string before joining it with +, as a string_view has no such operator in C++20. A change
 * of wording, even of a trailing space, changes what the tests compare.
 */
#pragma once

#include <string_view>

// Every fixed text the gate shows: command-line and start-up errors, socket
// and upstream failures. Tests compare them byte for byte.
namespace vesk::dnsgate::texts {

inline constexpr std::string_view kFatalPrefix = "vesk-restricted-dns-gate: ";

// Command line.
inline constexpr std::string_view kUnknownArgumentPrefix = "unknown argument: ";
inline constexpr std::string_view kMissingValuePrefix = "missing value for ";
// The leading space parts this from the argument's name, which goes in front of it.
inline constexpr std::string_view kMustBePortSuffix = " must be a port number";
inline constexpr std::string_view kBadAnchor = "--pf-anchor must be a PF anchor path";
inline constexpr std::string_view kBadPolicyIdentifier = "--policy-id must be a bounded policy identifier";
inline constexpr std::string_view kBadMaxTTL = "--max-ttl must be positive";
inline constexpr std::string_view kBadMaxTableAddresses = "--max-table-addresses must be positive";
inline constexpr std::string_view kBadMode = "--mode must be enforcement or observation";
inline constexpr std::string_view kBadServiceTable = "--service-table must be name=table";
inline constexpr std::string_view kBadTableChannel = "--table-channel must be an inherited socket descriptor";
// One option depends on the other here: the decision log can go over the table channel just when
// that channel is given.
inline constexpr std::string_view kLogChannelWithoutChannel = "--log-to-table-channel needs --table-channel";
// These two options exclude each other, since each of them names a place for the same log.
inline constexpr std::string_view kTwoLogs = "--log and --log-to-table-channel name two decision logs";

// Start-up.
inline constexpr std::string_view kNoDecisionLogBeside = "the root side on the table channel keeps no decision log for the gate";

// Listening sockets.
inline constexpr std::string_view kIPv4RequiredPrefix = "IPv4 address required: ";
inline constexpr std::string_view kCannotCreateUDPSocket = "cannot create UDP socket";
// Covers two options of the UDP listener, address reuse and the report of the arrival interface,
// so the text alone does not tell which one failed.
inline constexpr std::string_view kCannotConfigureUDPSocket = "cannot configure UDP socket";
inline constexpr std::string_view kCannotBindPrefix = "cannot bind ";
inline constexpr std::string_view kCannotCreateTCPSocket = "cannot create TCP socket";
inline constexpr std::string_view kCannotConfigureTCPSocket = "cannot configure TCP socket";
inline constexpr std::string_view kCannotListenPrefix = "cannot listen on ";
inline constexpr std::string_view kCannotBindToDevicePrefix = "cannot bind to interface ";

// Server loops.
inline constexpr std::string_view kReceiveFailed = "DNS receive failed";
inline constexpr std::string_view kReplySendFailed = "DNS reply send failed";
inline constexpr std::string_view kAcceptFailed = "TCP accept failed";
inline constexpr std::string_view kCannotConfigureTCPClient = "cannot configure TCP client timeout";
// DNS over TCP puts a two-byte length before each message, so a length of zero can arrive, and a
// message can hold at most 65535 bytes.
inline constexpr std::string_view kEmptyTCPMessage = "empty TCP DNS message";
inline constexpr std::string_view kTruncatedTCPMessage = "truncated TCP DNS message";
inline constexpr std::string_view kTCPReceiveFailed = "TCP DNS receive failed";
inline constexpr std::string_view kTCPMessageTooLarge = "TCP DNS response is too large";
inline constexpr std::string_view kTCPSendFailed = "TCP DNS send failed";
inline constexpr std::string_view kDecisionLogFull = "the decision log takes no decision more; the gate admits nothing more";
// Takes the listen address after it although its name does not end in Prefix, so the trailing
// space has to stay.
inline constexpr std::string_view kNoServedLink = "no interface holds the listen address ";
inline constexpr std::string_view kRootBecameIneligible = "sealed root became ineligible during CDN chain refresh";

// Upstream exchange.
inline constexpr std::string_view kNoUpstream = "no configured upstream resolver";
inline constexpr std::string_view kCannotCreateUpstreamSocket = "cannot create upstream socket";
inline constexpr std::string_view kCannotCreateUpstreamTCPSocket = "cannot create upstream TCP socket";
inline constexpr std::string_view kCannotConfigureUpstreamTimeout = "cannot configure upstream timeout";
inline constexpr std::string_view kCannotConfigureUpstreamTCPTimeout = "cannot configure upstream TCP timeout";
inline constexpr std::string_view kCannotConnectUpstreamUDP = "cannot connect upstream UDP resolver";
inline constexpr std::string_view kCannotConnectUpstreamTCP = "cannot connect upstream TCP resolver";
inline constexpr std::string_view kCannotSendUpstream = "cannot send upstream request";
inline constexpr std::string_view kUpstreamTimeout = "upstream DNS timeout";
inline constexpr std::string_view kUpstreamTCPClosed = "upstream TCP DNS closed without a response";


}  // namespace vesk::dnsgate::texts
