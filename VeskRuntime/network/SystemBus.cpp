/*
 * Talks to the system message bus in the D-Bus wire format over a Unix stream socket, one call at
 * a time. connect opens the socket, authenticates as the process's effective user and sends Hello;
 * from then on call writes a method call and reads messages until the one that answers its serial.
 * The questions about names and connections go through askBus to call and take the first value of
 * the reply. send and receive wait against the shared deadline_, which connect sets for the
 * authentication and call renews for its exchange, and bytes read beyond a request stay in
 * pending_ for the next receive.
 */
#include "VeskRuntime/network/SystemBus.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace vesk::linux_runtime {

namespace {

using Clock = std::chrono::steady_clock;

// The most a message from the bus may take: the replies and signals this
// client meets are a few hundred bytes.
constexpr std::size_t maximumMessage = 64u << 10;
// Both the destination and the interface of the calls made to the bus itself.
constexpr std::string_view busName = "org.freedesktop.DBus";

// The numbers here and in HeaderField are those of the wire format and cannot be reassigned. A
// header field with a code not listed is still parsed, to find where the next one starts, and then
// ignored.
enum MessageType : std::uint8_t { methodCall = 1, methodReturn = 2, error = 3 };
enum HeaderField : std::uint8_t { path = 1, interface = 2, member = 3, errorName = 4, replySerial = 5, destination = 6, signature = 8 };

// Values in this machine's order, aligned as the wire format asks (from the message's start).
struct Writer {
    // Padding is counted from the start of this string, so it must begin at the message's start or
    // at a multiple of eight. That is why the body can have a Writer of its own.
    std::string out;
    void align(std::size_t to) {
        while (out.size() % to != 0) out.push_back('\0');
    }
    void byte(std::uint8_t value) { out.push_back(static_cast<char>(value)); }
    void number(std::uint32_t value) {
        align(4);
        out.append(reinterpret_cast<const char*>(&value), 4);
    }
    // The length leaves out the closing NUL: "abc" takes 4 + 3 + 1 = 8 bytes.
    void text(std::string_view value) {
        number(static_cast<std::uint32_t>(value.size()));
        out.append(value);
        out.push_back('\0');
    }
    // A signature has a one-byte length and no alignment, unlike text, so it can hold at most 255
    // characters.
    void typeSignature(std::string_view value) {
        byte(static_cast<std::uint8_t>(value.size()));
        out.append(value);
        out.push_back('\0');
    }
    // Each field starts at a multiple of eight with its code, then the value's type, then the
    // value. For a path at offset 16, the code is at 16, the type's length at 17, 'o' at 18, its
    // NUL at 19, and the text's length at 20.
    void field(HeaderField code, char type, std::string_view value) {
        align(8);
        byte(code);
        typeSignature(std::string_view(&type, 1));
        if (type == 'g') typeSignature(value);
        else text(value);
    }
};

// Values of a message in its sender's order; each read fails past the end.
struct Reader {
    std::string_view bytes;
    bool little;
    std::size_t at = 0;
    // Rounds up, so 13 aligned to 8 becomes 16. On failure the position stays past the end, and
    // callers must not subtract it from the size.
    bool align(std::size_t to) {
        at = (at + to - 1) / to * to;
        return at <= bytes.size();
    }
    std::optional<std::uint8_t> byte() {
        // Compares with >= because a failed align may have left the position beyond the end.
        if (at >= bytes.size()) return std::nullopt;
        return static_cast<std::uint8_t>(bytes[at++]);
    }
    std::optional<std::uint32_t> number() {
        if (!align(4) || bytes.size() - at < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Takes the most significant byte first in either order: for a little-endian sender
            // the index runs 3, 2, 1, 0, so the bytes 1, 0, 0, 0 give 1.
            const auto b = static_cast<std::uint8_t>(bytes[at + (little ? 3 - i : i)]);
            value = (value << 8) | b;
        }
        at += 4;
        return value;
    }
    // Expects the position to be within the bytes, which holds right after a length was read. The
    // one added is the closing NUL, which must be there but is not part of the value.
    std::optional<std::string> counted(std::size_t length) {
        if (bytes.size() - at < length + 1 || bytes[at + length] != '\0') return std::nullopt;
        std::string value(bytes.substr(at, length));
        at += length + 1;
        return value;
    }
    std::optional<std::string> text() {
        const auto length = number();
        if (!length) return std::nullopt;
        return counted(*length);
    }
    std::optional<std::string> typeSignature() {
        const auto length = byte();
        if (!length) return std::nullopt;
        return counted(*length);
    }
};

std::string errnoText(int number) { return std::strerror(number); }

}  // namespace

std::optional<std::string> SystemBus::Reply::firstString() const {
    // An error reply may carry a string too, its explanation, which must not be taken for the
    // answer.
    if (error || !signature.starts_with('s')) return std::nullopt;
    // The body can be read by itself from offset 0 because it starts at a multiple of eight in the
    // message, so alignment comes out the same.
    Reader reader{body, littleEndian};
    return reader.text();
}

std::optional<std::uint32_t> SystemBus::Reply::firstNumber() const {
    // Only the first type is compared; further values in the body are left unread.
    if (error || !signature.starts_with('u')) return std::nullopt;
    Reader reader{body, littleEndian};
    return reader.number();
}

Result<SystemBus, std::variant<SystemBus::Absent, std::string>> SystemBus::connect(const std::string& socket,
                                                                                   std::chrono::milliseconds limit) {
    sockaddr_un address{};
    // The length must be strictly below the array's size, so that the zeroed address keeps a NUL
    // after the path.
    if (socket.empty() || socket.size() >= sizeof(address.sun_path)) return fail(std::string("the bus's socket path is not usable"));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.data(), socket.size());
    // Non-blocking, so that a read or write with nothing to do returns EAGAIN and the wait happens
    // in poll, where the time limit applies.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return fail("no socket for the bus: " + errnoText(errno));
    // The object owns the descriptor from here on, so each early return below closes it.
    SystemBus bus(descriptor, limit);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved at once, since later calls may overwrite errno.
        const int number = errno;
        // Nothing listens there: no bus runs.
        if (number == ENOENT || number == ECONNREFUSED || number == ENOTDIR) return fail(Absent::noBus);
        return fail("the bus at " + socket + " cannot be reached: " + errnoText(number));
    }
    // The authentication does not go through call, which would set the deadline, so it is set
    // here.
    bus.deadline_ = Clock::now() + limit;
    // The account is the one the kernel says this end runs as.
    std::string uid = std::to_string(::geteuid()), hex;
    // The protocol wants the decimal user id as the hex of its characters: 1000 becomes 31303030.
    for (char c : uid) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
        hex += digits[static_cast<unsigned char>(c) & 0xf];
    }
    // The protocol starts with a single NUL byte. It is built as a string of length one because a
    // literal beginning with NUL would convert to an empty string.
    if (auto sent = bus.send(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n"); !sent) return fail(sent.error());
    std::string line;
    while (line.find("\r\n") == std::string::npos) {
        // Bounds the wait for a line end: beyond 512 characters the answer is given up.
        if (line.size() > 512) return fail(std::string("the bus answered the authentication with no line"));
        // One byte at a time, so nothing after the line end is taken; whatever arrived with it
        // stays in pending_.
        auto more = bus.receive(1);
        if (!more) return fail(more.error());
        line += *more;
    }
    if (!line.starts_with("OK ")) return fail("the bus refused the authentication: " + line.substr(0, line.find('\r')));
    // Ends the text dialogue; from the next byte on, both sides exchange binary messages.
    if (auto sent = bus.send("BEGIN\r\n"); !sent) return fail(sent.error());
    // The bus expects Hello before any other call, and its answer is the unique name given to this
    // connection.
    auto hello = bus.askBus("Hello", {});
    if (!hello) return fail(hello.error());
    if (!hello->firstString()) return fail("the bus did not greet this connection: " + hello->error.value_or("no name"));
    return bus;
}

SystemBus::SystemBus(SystemBus&& other) noexcept
    : socket_(other.socket_), limit_(other.limit_), deadline_(other.deadline_), serial_(other.serial_), pending_(std::move(other.pending_)) {
    // Leaves the moved-from object without a socket, so its destructor does not close the one now
    // owned here.
    other.socket_ = -1;
}

SystemBus::~SystemBus() {
    if (socket_ >= 0) ::close(socket_);
}

// Returns success only once all bytes are written; a partial write goes on from where it stopped.
Result<void, std::string> SystemBus::send(const std::string& bytes) {
    const auto deadline = deadline_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process.
        const ssize_t wrote = ::send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno != EAGAIN) return fail("the bus could not be written to: " + errnoText(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{socket_, POLLOUT, 0};
        // The time left is tested first because poll takes a negative timeout as waiting forever.
        // A poll that fails, for instance when interrupted, leads back to another attempt with the
        // time left worked out anew.
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) return fail(std::string("the bus took nothing in time"));
    }
    return {};
}

// Returns exactly `count` bytes, from pending_ alone when it already holds enough; a count of 0
// gives an empty string without touching the socket.
Result<std::string, std::string> SystemBus::receive(std::size_t count) {
    const auto deadline = deadline_;
    while (pending_.size() < count) {
        char buffer[4096];
        const ssize_t got = ::recv(socket_, buffer, sizeof(buffer), 0);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // On a stream socket a read of zero bytes means the other end has closed, so waiting
        // longer would bring nothing.
        if (got == 0) return fail(std::string("the bus closed the connection"));
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail("the bus could not be read: " + errnoText(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{socket_, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) return fail(std::string("the bus did not answer in time"));
    }
    std::string taken = pending_.substr(0, count);
    pending_.erase(0, count);
    return taken;
}

Result<SystemBus::Reply, std::string> SystemBus::call(const std::string& destinationName, const std::string& objectPath,
                                                      const std::string& interfaceName, const std::string& memberName,
                                                      const std::vector<Argument>& arguments) {
    // The body is written first, since the header needs its length and its types.
    Writer body;
    std::string types;
    for (const Argument& argument : arguments) {
        if (const auto* text = std::get_if<std::string>(&argument)) {
            body.text(*text);
            types += 's';
        } else {
            body.number(std::get<std::uint32_t>(argument));
            types += 'u';
        }
    }
    // A new number for each call keeps a late reply to an earlier, timed-out call from being taken
    // for this one's.
    const std::uint32_t serial = ++serial_;
    // The limit covers the whole exchange, the call and its reply.
    deadline_ = Clock::now() + limit_;
    Writer message;
    // The fixed start of a message: byte order, type, flags, protocol version, then body length,
    // serial and fields' length at offsets 4, 8 and 12.
    message.byte(std::endian::native == std::endian::little ? 'l' : 'B');
    message.byte(methodCall);
    message.byte(0);
    message.byte(1);
    message.number(static_cast<std::uint32_t>(body.out.size()));
    message.number(serial);
    message.number(0);  // the fields' length, below
    message.field(path, 'o', objectPath);
    message.field(interface, 's', interfaceName);
    message.field(member, 's', memberName);
    message.field(destination, 's', destinationName);
    if (!types.empty()) message.field(signature, 'g', types);
    // Counts from offset 16, where the fields begin, and is taken before the padding, which the
    // format leaves out of this length. Fields ending at offset 130 give 114, and the body then
    // starts at 136.
    const auto fieldsLength = static_cast<std::uint32_t>(message.out.size() - 16);
    std::memcpy(message.out.data() + 12, &fieldsLength, 4);
    message.align(8);
    VESK_TRY_VOID(send(message.out + body.out));

    // Signals the bus sends meanwhile (the name it gave this connection) are passed over.
    while (true) {
        // The first 16 bytes hold all the lengths needed to know how much more belongs to this
        // message.
        VESK_TRY(std::string fixed, receive(16));
        if (fixed[0] != 'l' && fixed[0] != 'B') return fail(std::string("the bus sent a message this client cannot read"));
        Reader head{fixed, fixed[0] == 'l'};
        // Skips the four single bytes. The three numbers that follow always fit in the 16 bytes,
        // so they can be dereferenced unchecked.
        head.at = 4;
        const std::uint32_t bodyLength = *head.number();
        head.number();
        const std::uint32_t fields = *head.number();
        // The body starts at the next multiple of eight after the fields: with 61 bytes of fields,
        // 77 rounds up to 80.
        const std::size_t headerEnd = (16 + static_cast<std::size_t>(fields) + 7) / 8 * 8;
        // Checked before the rest is read, so a claimed length cannot make this client buffer more
        // than the limit.
        if (fields > maximumMessage || bodyLength > maximumMessage || headerEnd + bodyLength > maximumMessage)
            return fail(std::string("the bus sent a message larger than this client reads"));
        // Even a message that is not wanted has to be read to its end, or the next one would start
        // in the wrong place.
        VESK_TRY(std::string rest, receive(headerEnd + bodyLength - 16));
        const std::string whole = fixed + rest;
        // The view starts at the message's first byte, which keeps alignment right, and stops
        // before the padding, so the loop ends with the last field.
        Reader reader{std::string_view(whole).substr(0, 16 + fields), fixed[0] == 'l'};
        reader.at = 16;
        std::optional<std::uint32_t> answers;
        Reply reply;
        reply.littleEndian = fixed[0] == 'l';
        while (reader.at < reader.bytes.size()) {
            const auto code = reader.align(8) ? reader.byte() : std::nullopt;
            const auto type = reader.typeSignature();
            if (!code || !type || type->size() != 1) return fail(std::string("the bus sent a header this client cannot read"));
            std::optional<std::string> value;
            std::optional<std::uint32_t> number;
            if ((*type)[0] == 's' || (*type)[0] == 'o') value = reader.text();
            else if ((*type)[0] == 'g') value = reader.typeSignature();
            else if ((*type)[0] == 'u') number = reader.number();
            // A value of another type cannot be measured here, so the next field could not be
            // found and the message is refused.
            if (!value && !number) return fail(std::string("the bus sent a header this client cannot read"));
            if (*code == replySerial && number) answers = *number;
            if (*code == errorName && value) reply.error = *value;
            if (*code == signature && value) reply.signature = *value;
        }
        const auto type = static_cast<std::uint8_t>(fixed[1]);
        // A message without a reply serial leaves `answers` empty, which never equals the serial,
        // so it is passed over too.
        if ((type != methodReturn && type != error) || answers != serial) continue;
        // Keeps an error reply recognisable by its error alone, which is what firstString and
        // firstNumber test.
        if (type == error && !reply.error) reply.error = "an unnamed error";
        reply.body = whole.substr(headerEnd);
        return reply;
    }
}

Result<SystemBus::Reply, std::string> SystemBus::askBus(const std::string& memberName, const std::vector<Argument>& arguments) {
    return call(std::string(busName), "/org/freedesktop/DBus", std::string(busName), memberName, arguments);
}

Result<std::optional<std::string>, std::string> SystemBus::nameOwner(const std::string& name) {
    VESK_TRY(Reply reply, askBus("GetNameOwner", {name}));
    // A name without an owner is a valid answer, so it gives an empty optional; other errors
    // become a failure below.
    if (reply.error == "org.freedesktop.DBus.Error.NameHasNoOwner") return std::optional<std::string>();
    if (auto owner = reply.firstString()) return std::optional<std::string>(*owner);
    return fail("the bus did not say who owns " + name + " (" + reply.error.value_or("no name in its answer") + ")");
}

// An error from the bus and an answer without a leading number both end as a failure text, with
// the error's name where there is one.
Result<std::uint32_t, std::string> SystemBus::connectionUser(const std::string& connection) {
    VESK_TRY(Reply reply, askBus("GetConnectionUnixUser", {connection}));
    if (auto user = reply.firstNumber()) return *user;
    return fail("the bus did not say which account " + connection + " is (" + reply.error.value_or("no number in its answer") + ")");
}

Result<std::uint32_t, std::string> SystemBus::connectionProcess(const std::string& connection) {
    VESK_TRY(Reply reply, askBus("GetConnectionUnixProcessID", {connection}));
    if (auto process = reply.firstNumber()) return *process;
    return fail("the bus did not say which process " + connection + " is (" + reply.error.value_or("no number in its answer") + ")");
}

}  // namespace vesk::linux_runtime
