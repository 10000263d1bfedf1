// Moving pixels between layouts: a layout is a bit depth (8, 16, 24 or 32) and four channel masks
// (red, green, blue, alpha; a zero mask means the channel is absent). A pixel takes bits / 8 bytes
// and is read little-endian. Palettes are arrays of 0xAARRGGBB words indexed by 8-bit pixels.
#pragma once

#include <cstdint>

// Converts width x rows pixels; row lengths are in bytes. Fast paths for 32-bit reordering, palette
// to 32 bits (the colour-key index becomes 0) and 24- or 32-bit to 5:5:5, 5:6:5 or 4:4:4:4; every
// other pair goes through the general per-channel path. A palette, when given, has 256 entries; an
// 8-bit source without one goes through the general path with its masks.
void ConvertPixels(const void* source, void* destination, uint32_t width, uint32_t rows,
                   uint32_t sourceRowLength, uint32_t destinationRowLength, uint32_t sourceBits,
                   uint32_t sourceRedMask, uint32_t sourceGreenMask, uint32_t sourceBlueMask,
                   uint32_t sourceAlphaMask, uint32_t destinationBits, uint32_t destinationRedMask,
                   uint32_t destinationGreenMask, uint32_t destinationBlueMask, uint32_t destinationAlphaMask,
                   const uint32_t* palette, uint32_t colorKeyIndex);

// The per-channel path on its own, for any pair of layouts: each channel widened to 8 bits by bit
// replication (alpha 255 without a source alpha mask), then packed with the destination masks.
void ConvertPixelsGeneral(const void* source, void* destination, uint32_t width, uint32_t rows,
                          uint32_t sourceRowLength, uint32_t destinationRowLength, uint32_t sourceBits,
                          uint32_t sourceRedMask, uint32_t sourceGreenMask, uint32_t sourceBlueMask,
                          uint32_t sourceAlphaMask, uint32_t destinationBits, uint32_t destinationRedMask,
                          uint32_t destinationGreenMask, uint32_t destinationBlueMask,
                          uint32_t destinationAlphaMask);

// 32-bit channel reordering: copies rows x rowLength pixels, then moves each channel's 8 bits of the
// first width pixels of every row from the source mask's position to the destination mask's. Alpha
// is kept only where the destination has an alpha mask; a source without one gives opaque.
void SwizzlePixels32(const void* source, void* destination, uint32_t width, uint32_t rows, uint32_t rowLength,
                     uint32_t sourceRedMask, uint32_t sourceGreenMask, uint32_t sourceBlueMask,
                     uint32_t sourceAlphaMask, uint32_t destinationRedMask, uint32_t destinationGreenMask,
                     uint32_t destinationBlueMask, uint32_t destinationAlphaMask);

// Nearest-neighbour resize; row lengths are in pixels.
void ResamplePixels(const void* source, void* destination, uint32_t sourceWidth, uint32_t sourceHeight,
                    uint32_t sourceRowLength, uint32_t destinationWidth, uint32_t destinationHeight,
                    uint32_t destinationRowLength, uint32_t bits);

// Little-endian pixel access of bits / 8 bytes (at most 4).
uint32_t ReadPixelValue(const uint8_t* at, uint32_t bytes);
void WritePixelValue(uint8_t* at, uint32_t bytes, uint32_t value);
