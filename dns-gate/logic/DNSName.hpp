#pragma once

#include <string>
#include <string_view>

namespace vesk::dnsgate {

// The form in which the gate compares names: ASCII letters lowered, then every
// "." removed from the start and the end ("WWW.Example.COM." -> "www.example.com").
std::string normalizedDNSName(std::string_view name);

// True when `name` equals `suffix` or ends with "." followed by `suffix`.
bool isNameAtOrBelow(std::string_view name, std::string_view suffix);

}  // namespace vesk::dnsgate
