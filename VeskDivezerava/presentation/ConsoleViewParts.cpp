/*
 * Turns colour roles into fixed RGB components, picks the readable ink for text drawn in a role,
 * and joins text lists; the functions keep no state and depend on their arguments alone.
 */
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

std::string joinedTexts(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Written before each item but the first, so "a" and "b" with ", " give "a, b"; an empty
        // item still gets its separator.
        if (i) text += separator;
        text += items[i];
    }
    return text;
}

Rgb colorOf(ColorRole role) {
    switch (role) {
        case ColorRole::primary: return {0.11, 0.11, 0.12};
        case ColorRole::secondary: return {0.34, 0.34, 0.36};
        case ColorRole::accent: return {0.0, 0.31, 0.66};
        case ColorRole::orange: return {0.55, 0.26, 0.0};
        case ColorRole::red: return {0.64, 0.08, 0.06};
        case ColorRole::green: return {0.06, 0.38, 0.15};
        case ColorRole::blue: return {0.0, 0.28, 0.60};
        case ColorRole::amber: return {0.72, 0.5, 0.02};
        case ColorRole::white: return {1.0, 1.0, 1.0};
        case ColorRole::black: return {0.0, 0.0, 0.0};
        // Same components as black: Rgb carries no alpha, so transparency has to come from the
        // opacity in Tint.
        case ColorRole::clear: return {0.0, 0.0, 0.0};
        case ColorRole::controlBackground: return {1.0, 1.0, 1.0};
        case ColorRole::windowBackground: return {0.93, 0.93, 0.93};
        case ColorRole::orangeText: return {0.52, 0.24, 0.0};
        case ColorRole::redText: return {0.62, 0.07, 0.05};
        case ColorRole::amberText: return {0.47, 0.31, 0.0};
    }
    return {};
}

ColorRole inkOf(ColorRole role) { return role == ColorRole::amber ? ColorRole::amberText : role; }

}  // namespace vesk
