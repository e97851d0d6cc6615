/* The offsets of pembrix_evidence that core.js reads, checked as the module
 * is compiled. */
#include <pembrix/pembrix.h>

#include <stddef.h>

_Static_assert(sizeof(unsigned long long) == 8, "64-bit counts");
_Static_assert(offsetof(pembrix_evidence, crlf) == 8, "core.js: crlf");
_Static_assert(offsetof(pembrix_evidence, utf8_invalid) == 64,
               "core.js: utf8_invalid");
_Static_assert(offsetof(pembrix_evidence, letters) == 72, "core.js: letters");
_Static_assert(offsetof(pembrix_evidence, signs) == 96, "core.js: signs");
_Static_assert(offsetof(pembrix_evidence, points) == 120, "core.js: points");
_Static_assert(offsetof(pembrix_evidence, box) == 144, "core.js: box");
_Static_assert(offsetof(pembrix_evidence, line_ends) == 152,
               "core.js: line_ends");
_Static_assert(offsetof(pembrix_evidence, high_bytes) == 156,
               "core.js: high_bytes");
_Static_assert(offsetof(pembrix_evidence, disagree) == 160,
               "core.js: disagree");
_Static_assert(offsetof(pembrix_evidence, runs) == 168, "core.js: runs");
_Static_assert(offsetof(pembrix_evidence, scored) == 176, "core.js: scored");
_Static_assert(offsetof(pembrix_evidence, cost) == 184, "core.js: cost");
_Static_assert(offsetof(pembrix_evidence, set) == 184 + 8 * PEMBRIX_SET_COUNT,
               "core.js: set");
_Static_assert(offsetof(pembrix_evidence, language) == 260,
               "core.js: language");
_Static_assert(offsetof(pembrix_evidence, other_set) == 264,
               "core.js: other_set");

/* The stream and its counts as core.js lays them out in one block. */
_Static_assert(sizeof(pembrix_stream) == 8, "core.js: the stream");
_Static_assert(sizeof(pembrix_counts) == 40, "core.js: the counts");

/* Its size, for core.js to make room for members added at the end. */
unsigned long pembrix_wasm_evidence_size(void);
unsigned long pembrix_wasm_evidence_size(void)
{
    return sizeof(pembrix_evidence);
}
