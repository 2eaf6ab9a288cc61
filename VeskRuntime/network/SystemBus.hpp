#pragma once
// A client of the system's message bus (D-Bus) for what only the bus can
// say: which connection owns a well-known name, and that connection's
// account and process. A name on the system bus is owned only where the
// bus's policy lets its owner have it (NetworkManager's, by root alone), so
// its owner says more than a process's name, which any account chooses.
//
// One connection, authenticated as this process's account (EXTERNAL), one
// call at a time; every exchange with the bus has a time limit. Only method
// calls with string and 32-bit unsigned arguments, and replies whose body
// begins with a string or a 32-bit unsigned, are spoken.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk::linux_runtime {

class SystemBus {
public:
    // The system bus's socket where no other is configured.
    static constexpr const char* defaultSocket = "/run/dbus/system_bus_socket";

    // Why there is no bus to speak to, apart from a bus that failed while spoken to.
    enum class Absent { noBus };
    using Argument = std::variant<std::string, std::uint32_t>;
    struct Reply {
        // The error's name ("org.freedesktop.DBus.Error.NameHasNoOwner") when the call failed.
        std::optional<std::string> error;
        std::string signature;
        std::string body;
        bool littleEndian = true;
        // The body's first value, when it is of that type.
        std::optional<std::string> firstString() const;
        std::optional<std::uint32_t> firstNumber() const;
    };

    // Connected and greeted (Hello): the bus at `socket`; no socket there,
    // or none listening, is `Absent::noBus`; any other failure, its sentence.
    static Result<SystemBus, std::variant<Absent, std::string>> connect(const std::string& socket,
                                                                          std::chrono::milliseconds limit);
    SystemBus(SystemBus&& other) noexcept;
    SystemBus& operator=(SystemBus&&) = delete;
    ~SystemBus();

    // A method call and its reply (or error); a failure of the exchange itself is its sentence.
    Result<Reply, std::string> call(const std::string& destination, const std::string& path, const std::string& interface,
                                    const std::string& member, const std::vector<Argument>& arguments);
    // A method of the bus itself (org.freedesktop.DBus) with one argument.
    Result<Reply, std::string> askBus(const std::string& member, const std::vector<Argument>& arguments);

    // The unique name of the connection that owns `name`, absent when none does.
    Result<std::optional<std::string>, std::string> nameOwner(const std::string& name);
    // The account and process of a connection, as the bus saw them when it connected.
    Result<std::uint32_t, std::string> connectionUser(const std::string& connection);
    Result<std::uint32_t, std::string> connectionProcess(const std::string& connection);

private:
    SystemBus(int socket, std::chrono::milliseconds limit) : socket_(socket), limit_(limit) {}
    Result<void, std::string> send(const std::string& bytes);
    Result<std::string, std::string> receive(std::size_t count);

    int socket_ = -1;
    std::chrono::milliseconds limit_;
    // When the exchange under way must be over.
    std::chrono::steady_clock::time_point deadline_;
    std::uint32_t serial_ = 0;
    // What came from the bus beyond the last message read.
    std::string pending_;
};

}  // namespace vesk::linux_runtime
