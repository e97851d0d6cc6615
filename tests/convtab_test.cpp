/*
 * Checks convtab, indexed by conversion direction and then input byte: one test sweeps the ASCII
 * half of each row, the other samples bytes from 0x80 up.
 */
#include <gtest/gtest.h>

#include "convtab.h"

using namespace pembrix;

TEST(Convtab, AsciiIsIdentityButForTheLineEndSwaps)
{
    for (std::size_t row = 0; row < mode_count; ++row)
        for (unsigned b = 0; b < 0x80; ++b) {
            unsigned want = b;
            // Only LF changes in this row; CR still expects CR, so both inputs give CR.
            if (row == ami2mac && b == LF)
                want = CR;
            if (row == mac2ami && b == CR)
                want = LF;
            EXPECT_EQ(convtab[row][b], want) << "row " << row << " byte " << b;
        }
}

TEST(Convtab, HighEntriesMatchTheCharacterSets)
{
    struct entry {
        int row;
        unsigned in, out;
    };
    // Some pairs are one-way: dos2ami expects 0xB3 to give 0x20, yet the sweep above requires 0x20
    // to map to itself in each row.
    const entry entries[] = {
        {dos2ami, 0x80, 0xC7}, {dos2ami, 0xFF, 0xA0}, {dos2ami, 0xB3, 0x20},
        {dos2ami, 0x9E, 0x50}, {dos2ami, 0xE3, 0xB6}, {dos2ami, 0xFB, 0x56},
        {ami2dos, 0x85, 0x85}, {ami2dos, 0xE9, 0x82}, {ami2dos, 0xA0, 0x20},
        {ami2dos, 0xFE, 0xFE}, {dos2mac, 0x91, 0xCF}, {dos2mac, 0x92, 0xCE},
        {dos2mac, 0xDF, 0x20}, {mac2dos, 0x80, 0x8E}, {mac2dos, 0xA4, 0x15},
        {mac2dos, 0xC6, 0x1E}, {mac2dos, 0xEA, 0x49}, {ami2mac, 0xE9, 0x8E},
        {ami2mac, 0xA6, 0x7C}, {ami2mac, 0x9F, 0x20}, {mac2ami, 0x8E, 0xE9},
        {mac2ami, 0xC4, 0x66}, {mac2ami, 0xFF, 0x20}, {mac2ami, 0x80, 0xC4},
    };
    // Failure messages print the byte in decimal, so 0xE9 appears as 233.
    for (const entry &e : entries)
        EXPECT_EQ(convtab[static_cast<std::size_t>(e.row)][e.in], e.out)
            << "row " << e.row << " byte " << e.in;
}
