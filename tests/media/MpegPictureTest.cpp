// The coding type read from the head of an MPEG-1/2 video frame as the
// parser hands it on: what decides which pictures a seek need not decode.
#include <gtest/gtest.h>

#include <vector>

#include "media/internal/UnshownPictures.h"

namespace zentara::detail {
namespace {

using Bytes = std::vector<guint8>;

// A picture header: start code 00, temporal_reference 5, the coding type,
// vbv_delay all ones.
Bytes picture(int type)
{
    return {0, 0, 1, 0x00, 0x01, guint8(0x40 | (type << 3) | 0x07), 0xFF, 0xF8};
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sequence header (720x576, 25 fps) and a GOP header, as before a key frame.
const Bytes kSequence = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x24, 0x9F, 0x23, 0x81};
const Bytes kGop = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40};
const Bytes kSlice = {0, 0, 1, 0x01, 0x12, 0x34, 0x56, 0x78};

TEST(MpegPicture, TheFirstPictureHeaderSaysTheType)
{
    const struct {
        const char *name;
        Bytes data;
        MpegPicture expected;
    } cases[] = {
        {"I", picture(1) + kSlice, MpegPicture::I},
        {"P", picture(2) + kSlice, MpegPicture::P},
        {"B", picture(3) + kSlice, MpegPicture::B},
        {"key frame after sequence and GOP headers", kSequence + kGop + picture(1) + kSlice, MpegPicture::I},
        // A frame of two field pictures: the first says the frame's type.
        {"B fields", picture(3) + kSlice + picture(3) + kSlice, MpegPicture::B},
        {"zeros before the start code", Bytes{0, 0, 0} + picture(3), MpegPicture::B},
        // MPEG-1's D-pictures, and the reserved types, are nothing to drop.
        {"D-picture", picture(4) + kSlice, MpegPicture::Unknown},
        {"reserved type", picture(0) + kSlice, MpegPicture::Unknown},
        // A slice before any picture header: the data of a picture whose
        // header is elsewhere; a B-picture's coding type past it is not this frame's.
        {"slice first", kSlice + picture(3), MpegPicture::Unknown},
        {"header cut short", Bytes{0, 0, 1, 0x00, 0x01}, MpegPicture::Unknown},
        {"no start code", Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, MpegPicture::Unknown},
        {"empty", Bytes{}, MpegPicture::Unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mpegPictureType(c.data.data(), c.data.size()), c.expected) << c.name;
    EXPECT_EQ(mpegPictureType(nullptr, 8), MpegPicture::Unknown);
}

} // namespace
} // namespace zentara::detail
