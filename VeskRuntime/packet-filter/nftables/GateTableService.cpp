#include "VeskRuntime/packet-filter/nftables/GateTableService.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>


namespace vesk::linux_runtime {

namespace {

constexpr std::string_view relayPrefix = "VESK DNS gate: ";
// The longest an answer to a line alone is held back (Service::answerLine).
constexpr std::chrono::milliseconds heldAnswersAtMost{20};

bool writeAll(int fd, std::string_view bytes, bool socket) {
    while (!bytes.empty()) {
        const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string framed(std::string_view payload) {
    std::string frame(4, '\0');
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    frame += payload;
    return frame;
}

// The first line of an nftables error, shortened, for a reply of one line.
std::string reason(std::string_view error) {
    std::string line(error.substr(0, error.find('\n')));
    if (line.empty()) line = "the packet filter refused the change";
    if (line.size() > 200) line.resize(200);
    return line;
}

// The gate's output, cut into lines and kept up to a bound.
class OutputRelay {
public:
    OutputRelay(int relay, GateTableServiceLimits limits) : relay_(relay), limits_(limits) {}
    void take(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n') {
                finishLine();
                continue;
            }
            if (line_.size() < limits_.lineBytes) line_ += c;
        }
    }
    void finish() {
        if (!line_.empty()) finishLine();
    }

private:
    void finishLine() {
        const std::size_t size = relayPrefix.size() + line_.size() + 1;
        if (relayed_ + size <= limits_.relayedBytes) {
            relayed_ += size;
            (void)writeAll(relay_, std::string(relayPrefix) + line_ + "\n", false);
        } else if (!cut_) {
            cut_ = true;
            (void)writeAll(relay_, std::string(relayPrefix) + "(its further output is not kept)\n", false);
        }
        line_.clear();
    }
    const int relay_;
    const GateTableServiceLimits limits_;
    std::string line_;
    std::size_t relayed_ = 0;
    bool cut_ = false;
};

// The next whole message of `received`, taken off it; none while it is not
// whole, or when its length is over the bound (`overBound` then set).
std::optional<std::string> takeMessage(std::string& received, bool& overBound) {
    if (received.size() < 4) return std::nullopt;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(received[static_cast<std::size_t>(i)]);
    overBound = size > maximumGateTableMessageBytes;
    if (overBound || received.size() < 4 + static_cast<std::size_t>(size)) return std::nullopt;
    std::string text = received.substr(4, size);
    received.erase(0, 4 + static_cast<std::size_t>(size));
    return text;
}

// Why the changes after a decision line are more than it justifies: only
// additions (or a table's replacement), of addresses the line names.
std::string justifiedFault(const GateTableRequest& request, std::string_view line) {
    const std::vector<std::string_view> named = addressesNamedBy(line);
    const std::set<std::string_view> names(named.begin(), named.end());
    for (const GateTableChange& change : request.changes) {
        if (change.operation == "delete") return "a decision line justifies additions, not deletions";
        for (const std::string& address : change.addresses)
            if (!names.contains(address)) return "an addition is not named by its decision line";
    }
    return {};
}

// One channel's service: the messages in the order they came, each line
// into the log, each table request applied while the gate is there to be
// answered and this side is not told to stop.
class Service {
    struct Pending {
        GateLogRequest request;
        std::optional<GateTableRequest> justified;  // the additions its line names, checked
    };

public:
    Service(int channel, const GateTableScope& scope, Nftables& nftables, GateDecisionLog* decisionLog,
            const volatile std::sig_atomic_t* stopping)
        : channel_(channel), scope_(scope), nftables_(nftables), decisionLog_(decisionLog), stopping_(stopping) {
        sigemptyset(&waiting_);
    }

    bool toldToStop() const { return stopping_ != nullptr && *stopping_ != 0; }
    const sigset_t* waiting() const { return &waiting_; }

    // How long the service may wait for the channel before the answers held
    // back are due (-1: none is held).
    int heldAnswersDueIn() const {
        if (held_.empty()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(heldSince_ + heldAnswersAtMost - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    // Sends the answers held back.
    void sendHeldAnswers() {
        answers_ += held_;
        held_.clear();
        sendAnswers();
    }

    // Serves every whole message received so far, in order: an end when one
    // ends the service.
    // The lines among them go into the log with one write, and their
    // answers to the gate with one send.
    std::optional<GateTableServiceEnd> serveReceived(std::string& received) {
        std::optional<GateTableServiceEnd> end = serveEach(received);
        writeLines();
        if (end) sendHeldAnswers();
        else sendAnswers();
        return end;
    }

    // Told to stop: answers nothing more and applies no table change, and
    // writes the lines of what is still on its way (the gate has counted
    // them written), as far as the log could hold.
    GateTableServiceEnd stop(std::string& received) {
        answering_ = false;
        char buffer[65536];
        for (ssize_t n; received.size() < maximumGateLogBytes && (n = ::recv(channel_, buffer, sizeof buffer, MSG_DONTWAIT)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        if (auto end = serveReceived(received); end && end->kind != GateTableServiceEnd::Kind::broken) return *end;
        return {GateTableServiceEnd::Kind::stopped, "told to stop"};
    }

private:
    std::optional<GateTableServiceEnd> serveEach(std::string& received) {
        while (true) {
            bool overBound = false;
            const std::optional<std::string> message = takeMessage(received, overBound);
            if (overBound) return GateTableServiceEnd{GateTableServiceEnd::Kind::broken, "a request is over the bound"};
            if (!message) return std::nullopt;
            if (auto end = serve(*message)) return end;
        }
    }

    // Writes the lines that wait, in order, with one write, then applies what
    // the written ones admit as one transaction, and answers each in order.
    // A decision's additions are applied only once its line is in the file,
    // and none after a line that is not: the gate counts a line written when
    // it sends it.
    void writeLines() {
        if (lines_.empty()) return;
        std::vector<const GateLogRequest*> requests;
        for (const Pending& pending : lines_) requests.push_back(&pending.request);
        std::vector<std::string> written = decisionLog_ ? decisionLog_->appendAll(requests)
                                                        : std::vector<std::string>(requests.size(), "failed no decision log is kept here");
        // Which lines' additions go in (their lines written, none unwritten
        // before them), and what each of the others is answered.
        std::vector<bool> admitted(lines_.size(), false);
        GateTableRequest together;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const Pending& pending = lines_[i];
            const bool logged = written[i].starts_with("logged ");
            if (pending.justified && logged) {
                if (admitting_) {
                    admitted[i] = true;
                    if (together.changes.empty()) together.id = pending.request.id;
                    together.changes.insert(together.changes.end(), pending.justified->changes.begin(),
                                            pending.justified->changes.end());
                } else {
                    written[i] += " failed a decision log line was not written";
                }
            }
            if (!pending.request.line.empty() && !logged) admitting_ = false;
        }
        // The answers before the first line that admits go before the packet
        // filter is asked; the rest in their order after it.
        std::size_t next = 0;
        for (; next < lines_.size() && !admitted[next]; ++next) answerLine(lines_[next], written[next]);
        if (next < lines_.size()) {
            // Nothing is applied for a gate that has gone, or once told to stop; nor answered.
            if (mayApply()) {
                sendAnswers();
                const Nftables::Outcome applied = nftables_.run(gateTableCommands(together));
                const std::string outcome = applied.applied ? std::string(" applied") : " failed " + reason(applied.error);
                for (std::size_t i = next; i < lines_.size(); ++i) answerLine(lines_[i], written[i] + (admitted[i] ? outcome : std::string()));
            }
        }
        lines_.clear();
    }

    std::optional<GateTableServiceEnd> serve(const std::string& text) {
        if (isGateLogRequest(text)) {
            auto line = parseGateLogRequest(text);
            if (!line) {
                writeLines();
                answer(std::to_string(gateTableRequestID(text)) + " refused " + line.error());
                return GateTableServiceEnd{GateTableServiceEnd::Kind::logRefused, line.error()};
            }
            // The additions a decision justifies: each an address its line names.
            std::optional<GateTableRequest> justified;
            if (!line->changes.empty()) {
                auto request = parseGateTableRequest("batch " + std::to_string(line->id) + "\n" + line->changes, scope_);
                std::string why = request ? justifiedFault(*request, line->line) : request.error();
                if (!why.empty()) {
                    writeLines();
                    answer(std::to_string(line->id) + " refused " + why);
                    return GateTableServiceEnd{GateTableServiceEnd::Kind::refused, why};
                }
                justified = std::move(request).value();
            }
            // A line waits to be written with the others of this read, and
            // what the lines admit to be applied together once they are in the file.
            lines_.push_back({std::move(line).value(), std::move(justified)});
            return std::nullopt;
        }
        // Lines and updates keep the order they came in.
        writeLines();
        // A request that comes once the gate has ended, or this side is told
        // to stop, is nobody's to wait for: it is not applied.
        if (!mayApply()) return std::nullopt;
        auto request = parseGateTableRequest(text, scope_);
        if (!request) {
            answer(std::to_string(gateTableRequestID(text)) + " refused " + request.error());
            return GateTableServiceEnd{GateTableServiceEnd::Kind::refused, request.error()};
        }
        // An address enters a table only with the decision line that names it.
        const bool adds = std::any_of(request->changes.begin(), request->changes.end(),
                                      [](const GateTableChange& change) { return !change.addresses.empty() && change.operation != "delete"; });
        if (adds) {
            const std::string why = "a table request adds addresses that no decision line names";
            answer(std::to_string(request->id) + " refused " + why);
            return GateTableServiceEnd{GateTableServiceEnd::Kind::refused, why};
        }
        sendAnswers();
        const Nftables::Outcome applied = nftables_.run(gateTableCommands(*request));
        answer(std::to_string(request->id) + (applied.applied ? std::string(" applied") : " failed " + reason(applied.error)));
        return std::nullopt;
    }

    // An answer that cannot be sent means the gate is gone: the answers end,
    // and with them the table changes, but not the lines still to come.
    void answer(const std::string& text) {
        if (!answering_) return;
        // After the answers held back, in the order of their requests.
        answers_ += held_;
        held_.clear();
        answers_ += framed(text);
    }
    // A line alone that is in the file is answered only to keep the gate's
    // count of the log, which is right as long as its lines are written:
    // such answers are held back a while and go with the next answer sent,
    // so that a steady stream of lines wakes the gate for their answers
    // once a while, not once a line. A line not written, a request without
    // a line (the gate waits for the log's size) and a line with additions
    // are answered at once.
    void answerLine(const Pending& pending, const std::string& written) {
        const std::string text = std::to_string(pending.request.id) + " " + written;
        if (pending.justified || pending.request.line.empty() || !written.starts_with("logged ")) {
            answer(text);
            return;
        }
        if (!answering_) return;
        if (held_.empty()) heldSince_ = std::chrono::steady_clock::now();
        held_ += framed(text);
    }
    void sendAnswers() {
        if (answering_ && !answers_.empty() && !writeAll(channel_, answers_, true)) answering_ = false;
        answers_.clear();
    }

    // Whether the gate is still there to be answered and this side is not
    // told to stop: one look at the channel, which lets in the signal to
    // stop when it is pending.
    bool mayApply() {
        if (answering_ && !toldToStop()) {
            pollfd descriptor{channel_, 0, 0};
            const timespec now{};
            const int looked = stopping_ != nullptr ? ::ppoll(&descriptor, 1, &now, &waiting_) : ::poll(&descriptor, 1, 0);
            if (looked > 0 && (descriptor.revents & (POLLHUP | POLLERR)) != 0) answering_ = false;
        }
        if (toldToStop()) answering_ = false;
        return answering_;
    }

    const int channel_;
    const GateTableScope& scope_;
    Nftables& nftables_;
    GateDecisionLog* const decisionLog_;
    const volatile std::sig_atomic_t* const stopping_;
    sigset_t waiting_;
    bool admitting_ = true;  // false once a log line was not written
    std::vector<Pending> lines_;  // the lines of one read, to be written together
    std::string answers_;                // answers to be sent together
    std::string held_;                   // answers to lines alone, held back (answerLine)
    std::chrono::steady_clock::time_point heldSince_;
    bool answering_ = true;  // false once an answer could not be sent, or told to stop
};

}  // namespace

GateTableServiceEnd serveGateTables(int channel, int gateOutput, int relay, const GateTableScope& scope,
                                    Nftables& nftables, GateTableServiceLimits limits, GateDecisionLog* decisionLog,
                                    const volatile std::sig_atomic_t* stopping) {
    OutputRelay output(relay, limits);
    Service service(channel, scope, nftables, decisionLog, stopping);
    std::string received;
    bool outputOpen = gateOutput >= 0;
    char buffer[65536];
    while (true) {
        if (service.toldToStop()) return service.stop(received);
        pollfd descriptors[2] = {{channel, POLLIN, 0}, {outputOpen ? gateOutput : -1, POLLIN, 0}};
        const int due = service.heldAnswersDueIn();
        const timespec dueSpan{due / 1000, (due % 1000) * 1000000L};
        const int looked = stopping != nullptr ? ::ppoll(descriptors, 2, due < 0 ? nullptr : &dueSpan, service.waiting())
                                               : ::poll(descriptors, 2, due);
        if (looked < 0) {
            if (errno == EINTR) continue;
            return {GateTableServiceEnd::Kind::broken, "the channel cannot be watched"};
        }
        if (looked == 0) {
            service.sendHeldAnswers();
            continue;
        }
        if (outputOpen && (descriptors[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(gateOutput, buffer, sizeof buffer);
            if (n > 0) output.take(std::string_view(buffer, static_cast<std::size_t>(n)));
            else if (n == 0 || errno != EINTR) {
                output.finish();
                outputOpen = false;
            }
        }
        if ((descriptors[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(channel, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // The gate ended: after all it sent (a gate that ends with answers
        // unread leaves its channel reset, once what it sent is read).
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            // What it printed last may still be on its way (for a second at
            // most: a process it left could hold the pipe).
            while (outputOpen) {
                pollfd last{gateOutput, POLLIN, 0};
                if (::poll(&last, 1, 1000) <= 0) break;
                const ssize_t got = ::read(gateOutput, buffer, sizeof buffer);
                if (got > 0) output.take(std::string_view(buffer, static_cast<std::size_t>(got)));
                else if (got == 0 || errno != EINTR) outputOpen = false;
            }
            output.finish();
            service.sendHeldAnswers();
            return {GateTableServiceEnd::Kind::gateClosed, {}};
        }
        if (n < 0) {
            service.sendHeldAnswers();
            return {GateTableServiceEnd::Kind::broken, "the channel cannot be read"};
        }
        received.append(buffer, static_cast<std::size_t>(n));
        if (auto end = service.serveReceived(received)) return *end;
    }
}

}  // namespace vesk::linux_runtime
