#pragma once
// Preprocessor iteration used by the enumeration and record field declarations
// (C++20 __VA_OPT__ recursion; up to 256 items).

#define VESK_PP_PARENS_ ()
#define VESK_PP_EXPAND_(...) VESK_PP_EXPAND4_(VESK_PP_EXPAND4_(VESK_PP_EXPAND4_(VESK_PP_EXPAND4_(__VA_ARGS__))))
#define VESK_PP_EXPAND4_(...) VESK_PP_EXPAND3_(VESK_PP_EXPAND3_(VESK_PP_EXPAND3_(VESK_PP_EXPAND3_(__VA_ARGS__))))
#define VESK_PP_EXPAND3_(...) VESK_PP_EXPAND2_(VESK_PP_EXPAND2_(VESK_PP_EXPAND2_(VESK_PP_EXPAND2_(__VA_ARGS__))))
#define VESK_PP_EXPAND2_(...) VESK_PP_EXPAND1_(VESK_PP_EXPAND1_(VESK_PP_EXPAND1_(VESK_PP_EXPAND1_(__VA_ARGS__))))
#define VESK_PP_EXPAND1_(...) __VA_ARGS__

// VESK_PP_FOR_EACH_(m, ctx, a, b) expands to m(ctx, a), m(ctx, b)
#define VESK_PP_FOR_EACH_(m, ctx, ...) __VA_OPT__(VESK_PP_EXPAND_(VESK_PP_FOR_EACH_STEP_(m, ctx, __VA_ARGS__)))
#define VESK_PP_FOR_EACH_STEP_(m, ctx, first, ...) \
    m(ctx, first) __VA_OPT__(, VESK_PP_FOR_EACH_AGAIN_ VESK_PP_PARENS_(m, ctx, __VA_ARGS__))
#define VESK_PP_FOR_EACH_AGAIN_() VESK_PP_FOR_EACH_STEP_

#define VESK_PP_FIRST_(a, ...) a
#define VESK_PP_SECOND_(a, b, ...) b
#define VESK_PP_STRINGIFY_INNER_(x) #x
#define VESK_PP_STRINGIFY_(x) VESK_PP_STRINGIFY_INNER_(x)
