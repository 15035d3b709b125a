#include "plugin/StateBlock.h"

#include <cstdint>
#include <cstring>

namespace StateBlock
{
namespace
{
    // Type bytes of the framework's binary var format.
    enum : std::uint8_t
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
        markerUndefined = 9
    };

    // Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const std::uint8_t* s, std::size_t length)
    {
        for (std::size_t i = 0; i < length;)
        {
            const auto b = s[i];

            if (b < 0x80)
            {
                ++i;
                continue;
            }

            std::size_t extra = 0;
            std::uint8_t low = 0x80, high = 0xbf; // allowed range of the second byte

            if (b >= 0xc2 && b <= 0xdf)
            {
                extra = 1;
            }
            else if (b >= 0xe0 && b <= 0xef)
            {
                extra = 2;
                low = b == 0xe0 ? 0xa0 : 0x80;
                high = b == 0xed ? 0x9f : 0xbf;
            }
            else if (b >= 0xf0 && b <= 0xf4)
            {
                extra = 3;
                low = b == 0xf0 ? 0x90 : 0x80;
                high = b == 0xf4 ? 0x8f : 0xbf;
            }
            else
            {
                return false;
            }

            if (length - i <= extra || s[i + 1] < low || s[i + 1] > high)
                return false;

            for (std::size_t k = 2; k <= extra; ++k)
                if ((s[i + k] & 0xc0) != 0x80)
                    return false;

            i += extra + 1;
        }

        return true;
    }

    struct Reader
    {
        const std::uint8_t* data;
        std::size_t size;
        std::size_t pos = 0;

        std::size_t remaining() const { return size - pos; }

        bool skip (std::size_t n)
        {
            if (n > remaining())
                return false;

            pos += n;
            return true;
        }

        bool readByte (std::uint8_t& out)
        {
            if (remaining() < 1)
                return false;

            out = data[pos++];
            return true;
        }

        // A non-empty, zero-terminated UTF-8 string wholly inside the block. The writer stops a name at
        // its first invalid byte, so a tree holding one would save as a block that no longer reads back.
        bool readName()
        {
            const auto* start = data + pos;
            const auto* end = static_cast<const std::uint8_t*> (std::memchr (start, 0, remaining()));

            if (end == nullptr || end == start)
                return false;

            if (! isValidUtf8 (start, (std::size_t) (end - start)))
                return false;

            pos += (std::size_t) (end - start) + 1;
            return true;
        }

        // The writer's compressed int, refused when negative or malformed.
        bool readCount (std::uint32_t& out)
        {
            std::uint8_t sizeByte = 0;

            if (! readByte (sizeByte))
                return false;

            const auto numBytes = (std::size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > remaining())
                return false;

            std::uint32_t value = 0;

            for (std::size_t i = 0; i < numBytes; ++i)
                value |= (std::uint32_t) data[pos + i] << (8 * i);

            pos += numBytes;

            if ((sizeByte & 0x80) != 0 && value != 0)
                return false;

            if (value > 0x7fffffffu)
                return false;

            out = value;
            return true;
        }
    };

    bool checkVar (Reader& in, int depth);

    // Array elements are read from the stream without regard to the array's stated size: keep them inside it.
    bool checkArray (Reader& in, std::size_t contentSize, int depth)
    {
        if (depth > maxDepth)
            return false;

        Reader content { in.data + in.pos, contentSize };
        std::uint32_t numElements = 0;

        if (! content.readCount (numElements))
            return false;

        for (std::uint32_t i = 0; i < numElements; ++i)
            if (! checkVar (content, depth + 1))
                return false;

        if (content.pos != contentSize)
            return false;

        return in.skip (contentSize);
    }

    bool checkVar (Reader& in, int depth)
    {
        std::uint32_t numBytes = 0;

        if (! in.readCount (numBytes))
            return false;

        if (numBytes == 0)
            return true;

        if (numBytes > in.remaining())
            return false;

        std::uint8_t marker = 0;
        in.readByte (marker);
        const auto contentSize = (std::size_t) numBytes - 1;

        switch (marker)
        {
            // The reader takes these at their fixed sizes, whatever the stated size says.
            case markerInt:
                return contentSize == 4 && in.skip (4);
            case markerInt64:
            case markerDouble:
                return contentSize == 8 && in.skip (8);
            case markerBoolTrue:
            case markerBoolFalse:
                return contentSize == 0;

            case markerArray:
                return checkArray (in, contentSize, depth);

            case markerString:
            case markerBinary:
            case markerUndefined:
            default:
                return in.skip (contentSize);
        }
    }

    bool checkTree (Reader& in, int depth)
    {
        if (depth > maxDepth)
            return false;

        if (! in.readName())
            return false;

        std::uint32_t numProperties = 0;

        if (! in.readCount (numProperties))
            return false;

        // Each round consumes at least one byte or fails, so a huge count ends at the block's end.
        for (std::uint32_t i = 0; i < numProperties; ++i)
            if (! in.readName() || ! checkVar (in, depth))
                return false;

        std::uint32_t numChildren = 0;

        if (! in.readCount (numChildren))
            return false;

        // The reader reserves room for every announced child before reading one: the smallest child
        // takes four bytes, so a count that cannot fit is refused before it reaches the reader.
        if (numChildren > in.remaining() / 4)
            return false;

        for (std::uint32_t i = 0; i < numChildren; ++i)
            if (! checkTree (in, depth + 1))
                return false;

        return true;
    }
} // namespace

bool isWellFormed (const void* data, std::size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes == 0)
        return false;

    Reader in { static_cast<const std::uint8_t*> (data), sizeInBytes };
    return checkTree (in, 0);
}
} // namespace StateBlock
