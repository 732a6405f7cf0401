// SPDX-License-Identifier: MIT
#include <Ostrind/Proc/Plane.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

using Ostrind::Proc::CopyPlane;
using Ostrind::Proc::Details::PlaneTemplate;
using testing::HasSubstr;

// Fills the buffers beforehand. It differs from 0, so cleared padding can be told from padding
// that was left alone.
constexpr std::uint8_t kUntouched = 0xee;
constexpr std::size_t kGuard = 16;

// A plane in its own buffer with guard bytes on both sides. A negative stride puts the first
// row at the highest address, as a bottom-up image has it.
class TestPlane {
public:
    // Room for the rows at |stride| apart plus a guard at each end: stride -16 with 5 rows of 12
    // bytes takes 32 + 4 × 16 + 16 = 112 bytes. The test on `rows` stops rows - 1 from wrapping
    // when there are none.
    TestPlane(std::int64_t stride, std::uint64_t rowBytes, std::uint64_t rows)
        : m_stride(stride), m_rowBytes(rowBytes), m_rows(rows),
          m_bytes(kGuard * 2 + static_cast<std::size_t>(Step() * (rows > 0 ? rows - 1 : 0) + LastRowBytes()),
                  kUntouched)
    {
    }

    std::uint8_t* Data()
    {
        std::uint8_t* lowest = m_bytes.data() + kGuard;
        // With stride -16 and 5 rows, row 0 starts 64 bytes above the lowest row. A negative
        // stride needs at least one row here.
        return m_stride < 0 ? lowest + Step() * (m_rows - 1) : lowest;
    }
    // The cast keeps the product signed, so a negative stride walks down through the buffer.
    std::uint8_t* Row(std::uint64_t row) { return Data() + static_cast<std::int64_t>(row) * m_stride; }

    // Byte x of logical row y: distinct across rows and columns.
    static std::uint8_t Pattern(std::uint64_t row, std::uint64_t column)
    {
        // Over the 5 rows of 12 bytes used at most, values run from 1 to 4 × 31 + 11 × 7 + 1 =
        // 202. A copied byte can therefore be mistaken neither for a cleared 0 nor for kUntouched.
        return static_cast<std::uint8_t>(row * 31 + column * 7 + 1);
    }
    void FillPattern()
    {
        for (std::uint64_t y = 0; y < m_rows; ++y) {
            for (std::uint64_t x = 0; x < m_rowBytes; ++x) {
                Row(y)[x] = Pattern(y, x);
            }
        }
    }

    // A capacity of 0 sets no limit: the layout tests pass it and still expect their rows to be
    // copied.
    PlaneTemplate<1> ReadOnly(std::uint64_t capacity = 0)
    {
        return {Data(), m_stride, m_rowBytes, m_rows, capacity, false};
    }
    PlaneTemplate<0> Writable(bool clearPadding, std::uint64_t capacity = 0)
    {
        return {Data(), m_stride, m_rowBytes, m_rows, capacity, clearPadding};
    }

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::uint64_t Step() const { return static_cast<std::uint64_t>(m_stride < 0 ? -m_stride : m_stride); }
    // The bytes a plane reaches with its last row's padding.
    std::uint64_t Capacity() const { return Step() * (m_rows - 1) + LastRowBytes(); }

private:
    // A single row may have a stride shorter than its bytes, such as 4 or 0 for 12 bytes, and the
    // buffer must still hold the whole row.
    std::uint64_t LastRowBytes() const { return Step() > m_rowBytes ? Step() : m_rowBytes; }

    // m_bytes has to stay last: its size comes from Step() and LastRowBytes(), which read the
    // members initialised before it.
    std::int64_t m_stride;
    std::uint64_t m_rowBytes;
    std::uint64_t m_rows;
    std::vector<std::uint8_t> m_bytes;
};

struct CopyCase {
    const char* what;
    std::int64_t sourceStride;
    std::int64_t destinationStride;
    std::uint64_t rowBytes;
    std::uint64_t rows;
    bool clearPadding;
};

// GoogleTest prints a failing parameter through this operator, so the report shows the case's
// description instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const CopyCase& c)
{
    return out << c.what;
}

class CopyPlaneTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyPlaneTest, CopiesEveryRowAndTouchesOnlyWhatItShould)
{
    const CopyCase& c = GetParam();
    TestPlane source(c.sourceStride, c.rowBytes, c.rows);
    TestPlane destination(c.destinationStride, c.rowBytes, c.rows);
    source.FillPattern();

    CopyPlane(source.ReadOnly(), destination.Writable(c.clearPadding));

    const std::uint64_t step = destination.Step();
    for (std::uint64_t y = 0; y < c.rows; ++y) {
        // Looked up by logical row, so the same checks hold whichever way the strides run.
        const std::uint8_t* row = destination.Row(y);
        for (std::uint64_t x = 0; x < c.rowBytes; ++x) {
            ASSERT_EQ(row[x], TestPlane::Pattern(y, x)) << "row " << y << " byte " << x;
        }
        // The last row's padding is included. When the stride is no longer than the row, there is
        // no padding and the loop does not run.
        for (std::uint64_t x = c.rowBytes; x < step; ++x) {
            ASSERT_EQ(row[x], c.clearPadding ? 0 : kUntouched) << "padding of row " << y << " byte " << x;
        }
    }
    const std::vector<std::uint8_t>& bytes = destination.Bytes();
    // Walks inwards from both ends of the buffer, catching writes up to 16 bytes outside the
    // plane.
    for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(bytes[i], kUntouched) << "before the plane";
        ASSERT_EQ(bytes[bytes.size() - 1 - i], kUntouched) << "after the plane";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopyPlaneTest,
                         testing::Values(CopyCase{"both contiguous", 12, 12, 12, 5, false},
                                         CopyCase{"padded source", 16, 12, 12, 5, false},
                                         CopyCase{"padded destination", 12, 20, 12, 5, false},
                                         CopyCase{"padded destination cleared", 12, 20, 12, 5, true},
                                         CopyCase{"contiguous destination asked to clear", 12, 12, 12, 5, true},
                                         CopyCase{"negative source", -12, 12, 12, 5, false},
                                         CopyCase{"negative destination", 12, -16, 12, 5, false},
                                         CopyCase{"both negative and cleared", -16, -24, 12, 5, true},
                                         CopyCase{"single row", 12, 12, 12, 1, false},
                                         CopyCase{"single row with a short stride", 4, 0, 12, 1, false},
                                         CopyCase{"single row cleared", 12, 64, 12, 1, true},
                                         CopyCase{"no rows", 12, 12, 12, 0, true},
                                         CopyCase{"empty rows", 12, 12, 0, 3, true}));

// With no rows there is nothing to read or write, so null pointers are accepted even though
// rowBytes is 8 and clearing is asked for.
TEST(CopyPlaneTest, PlanesOfNoRowsMayHaveNoData)
{
    const PlaneTemplate<1> source(nullptr, 0, 8, 0, 0, false);
    const PlaneTemplate<0> destination(nullptr, 0, 8, 0, 0, true);
    EXPECT_NO_THROW(CopyPlane(source, destination));
}

TEST(CopyPlaneTest, CapacityThatHoldsThePlaneExactlyIsEnough)
{
    TestPlane source(-16, 12, 4);
    TestPlane destination(20, 12, 4);
    source.FillPattern();
    // The source needs 3 × 16 + 12 = 60 bytes, as its last row's padding is never read. The
    // destination needs all 4 × 20 = 80, because clearing writes the padding of the last row too.
    EXPECT_NO_THROW(
        CopyPlane(source.ReadOnly(source.Step() * 3 + 12), destination.Writable(true, destination.Capacity())));
    EXPECT_EQ(destination.Row(3)[11], TestPlane::Pattern(3, 11));
}

// Each case spoils one thing of a plane pair that is otherwise sound.
struct RejectCase {
    const char* what;
    std::int64_t sourceStride;
    std::uint64_t sourceRowBytes;
    std::uint64_t sourceRows;
    // As in TestPlane, 0 sets no limit, so only the cases about capacity give a number.
    std::uint64_t sourceCapacity;
    bool sourceNull;
    std::int64_t destinationStride;
    std::uint64_t destinationRowBytes;
    std::uint64_t destinationRows;
    std::uint64_t destinationCapacity;
    bool destinationNull;
    bool clearPadding;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const RejectCase& c)
{
    return out << c.what;
}

class CopyPlaneRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(CopyPlaneRejectTest, ThrowsAndWritesNothing)
{
    const RejectCase& c = GetParam();
    // Buffers large enough for whichever geometry the case gives, so nothing faults.
    std::vector<std::uint8_t> sourceBytes(4096, 1);
    std::vector<std::uint8_t> destinationBytes(4096, kUntouched);
    // Both planes start in the middle of their buffers, so the rows of a negative stride also stay
    // inside.
    const PlaneTemplate<1> source(c.sourceNull ? nullptr : sourceBytes.data() + 2048, c.sourceStride, c.sourceRowBytes,
                                  c.sourceRows, c.sourceCapacity, false);
    const PlaneTemplate<0> destination(c.destinationNull ? nullptr : destinationBytes.data() + 2048,
                                       c.destinationStride, c.destinationRowBytes, c.destinationRows,
                                       c.destinationCapacity, c.clearPadding);
    try {
        CopyPlane(source, destination);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    // The whole buffer is compared, so CopyPlane must finish its checks before it writes the first
    // byte.
    EXPECT_EQ(destinationBytes, std::vector<std::uint8_t>(4096, kUntouched));
}

// Its magnitude, 2^63, does not fit in the signed type, so a check that simply negated the stride
// would overflow.
constexpr std::int64_t kMinStride = std::numeric_limits<std::int64_t>::min();

// For 4 rows of 12 bytes at stride 16, the plane reaches 3 × 16 + 12 = 60 bytes, so a capacity of
// 59 is one short in either direction. Capacity 60 would do for a plain copy, but clearing the
// last row's padding takes it to 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPlaneRejectTest,
    testing::Values(
        RejectCase{"rowBytes differ", 16, 12, 4, 0, false, 16, 10, 4, 0, false, false, "rowBytes: source 12"},
        RejectCase{"rows differ", 16, 12, 4, 0, false, 16, 12, 3, 0, false, false, "rows: source 4, destination 3"},
        RejectCase{"source rows overlap", 8, 12, 4, 0, false, 16, 12, 4, 0, false, false,
                   "Source plane rowBytes 12 exceed |stride| 8"},
        RejectCase{"destination rows overlap", 16, 12, 4, 0, false, -8, 12, 4, 0, false, false,
                   "Destination plane rowBytes 12 exceed |stride| 8"},
        RejectCase{"no source data", 16, 12, 4, 0, true, 16, 12, 4, 0, false, false, "Source plane has 4 rows"},
        RejectCase{"no destination data", 16, 12, 4, 0, false, 16, 12, 4, 0, true, false,
                   "Destination plane has 4 rows"},
        RejectCase{"source past capacity", 16, 12, 4, 59, false, 16, 12, 4, 0, false, false, "past its capacity of 59"},
        RejectCase{"destination past capacity", 16, 12, 4, 0, false, -16, 12, 4, 59, false, false,
                   "past its capacity of 59"},
        RejectCase{"cleared padding past capacity", 16, 12, 4, 0, false, 16, 12, 4, 60, false, true,
                   "reaches 64 bytes"},
        RejectCase{"stride spans the address space", 16, 1, 2, 0, false, kMinStride, 1, 2, 0, false, false,
                   "spans more bytes"}));

} // namespace
