// The pending judgements that a later write of the same file can concern,
// found by the file's identity (device and inode, as the records give it):
// for each file at most the creation waiting for its judgement, and the
// latest open without truncation that no later open has explained yet
// (delayed_judgements.h says what each is for).
//
// A hash table of chains through the entries themselves: nothing is
// allocated per entry. It has 64 buckets at its first use and doubles while
// it holds more than two entries a bucket, up to PENDING_INDEX_BUCKETS_MAX,
// and goes back to nothing when a grown table is left empty; the entries
// are the queues' own, so the table holds no more than they do.
#pragma once

#include <sys/queue.h>

#include <cstddef>

#include "analysis/write_event.h"

struct pending_judgement;

LIST_HEAD(pending_chain, pending_judgement);

// The two queues hold at most 2 * 16384 entries: two a bucket at the most.
constexpr std::size_t PENDING_INDEX_BUCKETS_MAX = 16384;

struct pending_index {
    pending_chain* buckets = nullptr;  // bucket_count chains; null: nothing allocated
    std::size_t bucket_count = 0;      // a power of two, or 0
    std::size_t count = 0;

    pending_index() = default;
    pending_index(const pending_index&) = delete;  // the chains' first entries point into it
    pending_index& operator=(const pending_index&) = delete;
};

// What an indexed entry stands for, by its write's kind: created (the file's
// creation), opened (its open not explained yet). Other kinds are not indexed.
bool indexable(const pending_judgement& entry);

// Adds `entry` (indexable, its identity known, not indexed yet), taking out
// the entry of the same file and kind that it replaces. False when the table
// could not be allocated: the entry is not indexed, which only means that no
// later write finds it.
bool index_add(pending_index& index, pending_judgement& entry);

// Takes `entry` out, if it is indexed.
void index_remove(pending_index& index, pending_judgement& entry);

// The indexed entry of this file and kind; null when there is none (or the
// identity is not known).
pending_judgement* index_find(const pending_index& index, const file_identity& file,
                              write_kind kind);

// Frees the table; the entries must all be out of it.
void index_release(pending_index& index);
