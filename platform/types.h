// Fixed-width types of the system.
#pragma once
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef char ascii;
typedef u32 Primitive;
// The system's one-byte boolean (1 true, 0 false). C++ reserves the name
// "bool", so the one-byte form is spelled Bool.
typedef u8 Bool;
