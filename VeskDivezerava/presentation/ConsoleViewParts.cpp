#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

std::string joinedTexts(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += separator;
        text += items[i];
    }
    return text;
}

Rgb colorOf(ColorRole role) {
    switch (role) {
        case ColorRole::primary: return {0.11, 0.11, 0.12};
        case ColorRole::secondary: return {0.43, 0.43, 0.45};
        case ColorRole::accent: return {0.0, 0.48, 1.0};
        case ColorRole::orange: return {1.0, 0.58, 0.0};
        case ColorRole::red: return {1.0, 0.23, 0.19};
        case ColorRole::green: return {0.20, 0.78, 0.35};
        case ColorRole::blue: return {0.0, 0.48, 1.0};
        case ColorRole::amber: return {0.72, 0.5, 0.02};
        case ColorRole::white: return {1.0, 1.0, 1.0};
        case ColorRole::black: return {0.0, 0.0, 0.0};
        case ColorRole::clear: return {0.0, 0.0, 0.0};
        case ColorRole::controlBackground: return {1.0, 1.0, 1.0};
        case ColorRole::windowBackground: return {0.93, 0.93, 0.93};
        case ColorRole::orangeText: return {0.60, 0.27, 0.0};
        case ColorRole::redText: return {0.70, 0.09, 0.07};
    }
    return {};
}

}  // namespace vesk
