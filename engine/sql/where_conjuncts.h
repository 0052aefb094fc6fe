// The parts of a compiled WHERE that a scan can test early. A condition
// "a AND b AND c" is true only when each of its conjuncts a, b, c is; a
// conjunct that reads the fields of one table alone, and whose evaluation
// cannot fail (no division, no sub-select, no function, no set test but a
// column's against constants of its own kind), may be
// tested as soon as that table's record is current: a record it rejects makes
// every row built on it fail the whole condition. The whole condition is still
// tested for each row that reaches it, so the rows, their order and the errors
// they report stay those of the plain test.
//
// A conjunct of the form "column op constant" (or "constant op column") with
// op one of = <> < > <= >=, or "column IN / BETWEEN / WITHIN constants" and
// their negations, is further made into a test of the record image
// itself (state byte first, as the table file holds it), so that a scan can
// pass over a record without loading its fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct POSTFIXLINK;
struct TABLEOBJECT;

struct WhereConjunct {
    POSTFIXLINK *first;   // its nodes, first .. last, in the link's order
    POSTFIXLINK *last;
    TABLEOBJECT *table;   // the one table whose fields it reads; NULL for none or several
    bool safe;            // its evaluation cannot fail
};

// Of a top-level OR, the safe truths of one table that every branch has
// among its AND operands (apart from those all branches share): a record of
// the table passes when it passes every term of some branch, and a record
// that passes no branch fails the OR in every row made with it.
struct TableAlternatives {
    TABLEOBJECT *table = nullptr;
    std::vector<std::vector<WhereConjunct>> branches;
};

// The top-level conjuncts of a WHERE link, in link order. A link whose shape
// this cannot follow (a node of unknown arity) is one conjunct, never safe.
// Nodes must be bound (the check pass ran) for a conjunct to name its table.
// An operand that every branch of a top-level OR holds among its AND
// operands (a two-table equality, or a safe truth of one table) is a
// conjunct of its own too, before the OR's. alternatives, when given,
// receives what the top-level ORs imply of single tables besides.
std::vector<WhereConjunct> SplitWhereConjuncts(POSTFIXLINK *link,
                                               std::vector<TableAlternatives> *alternatives = nullptr);

// A column-op-constant conjunct as a test of the record image.
struct RecordImageTest {
    int32_t offset = 0;   // the field's place and width in the image
    int32_t width = 0;
    bool numeric = false;  // compared as numbers, else as trimmed texts without case
    bool columnLeft = true;  // the column is the left operand of op
    int64_t op = 0;
    double number = 0;       // the constant as a number
    std::string text;        // the constant's text, trimmed
    // A set test (op IN, NOT IN, WITHIN, BETWEEN or their negations): its
    // numbers, or its trimmed texts; a range's low bound first.
    std::vector<double> numbers;
    std::vector<std::string> texts;

    // Whether the conjunct holds for the record image: the same result the
    // condition evaluator gives with the record loaded.
    bool Holds(const char *image)
    {
        if (memo_table_ == nullptr && (!memo_ || !StartMemo()))
            return Compute(image);
        // A field of at most eight bytes: the answer depends on those bytes
        // alone, and a scan meets the same few values again and again. The
        // answers are kept by those bytes in an open table, which stops taking
        // new values once half full (a field of many values is then computed).
        uint64_t key = 0;
        std::memcpy(&key, image + offset, 8);
        key &= keyMask_;
        size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kMemoBits));
        Memo &memo = *memo_table_;
        for (uint8_t known; (known = memo.known[slot]) != 0; slot = (slot + 1) & (kMemoSlots - 1))
            if (memo.keys[slot] == key)
                return known == 2;
        const bool holds = Compute(image);
        if (memoUsed_ < kMemoSlots / 2) {
            memo.keys[slot] = key;
            memo.known[slot] = holds ? 2 : 1;
            ++memoUsed_;
        }
        return holds;
    }

    // Must be called once the fields above are set.
    void Prepare();

    // The answer from the field's bytes alone, never from the kept answers.
    bool Compute(const char *image) const;

private:
    bool ComputeSet(const char *value, size_t width) const;

private:
    static constexpr int kMemoBits = 10;
    static constexpr size_t kMemoSlots = size_t{1} << kMemoBits;
    // Records a test computes before it keeps answers: the table is made
    // only for scans long enough to gain from it, not for a lookup's few.
    static constexpr uint32_t kMemoAfter = 32;

    struct Memo {
        uint64_t keys[kMemoSlots];
        uint8_t known[kMemoSlots];  // 0 empty, 1 fails, 2 holds
    };

    // Whether answers are kept from now on (the table made); memo_ set.
    bool StartMemo();

    bool memo_ = false;
    uint64_t keyMask_ = 0;
    size_t memoUsed_ = 0;
    uint32_t computed_ = 0;
    std::unique_ptr<Memo> memo_table_;
};

// The image test of a safe conjunct of one table; false when the conjunct is
// of another form, or the field lies outside a record of recordLength bytes.
// An image handed to Holds must be readable for eight bytes past the field's
// start (the scan window keeps that much slack after its last record).
bool MakeRecordImageTest(const WhereConjunct &conjunct, int64_t recordLength, RecordImageTest *test);

// Alternatives of one table as tests of its record image, when every term
// of every branch has one (MakeRecordImageTest): the image passes when each
// test of some branch holds.
class ImageAlternatives {
public:
    // false when a term has no image test.
    bool Make(const TableAlternatives &alternatives, int64_t recordLength);
    bool Holds(const char *image)
    {
        for (std::vector<RecordImageTest> &branch : branches_) {
            size_t t = 0;
            while (t < branch.size() && branch[t].Holds(image))
                ++t;
            if (t == branch.size())
                return true;
        }
        return false;
    }

private:
    std::vector<std::vector<RecordImageTest>> branches_;
};

// The number the evaluator reads from a field's text: its first width bytes
// (up to a NUL) as ReadLinkNumber reads them.
double ReadFieldNumber(const char *text, size_t width);
