/*
 * Hashes a file's device and inode into chains that run through the pending entries themselves.
 * index_add makes the table at first use, asks index_find for an entry of the same file and kind,
 * and has rebuild double the table as it fills. Nothing here frees an entry, so one must pass
 * through index_remove before its memory goes.
 */
#include "analysis/pending_index.h"

#include <cstdint>
#include <cstdlib>

#include "analysis/delayed_judgements.h"

namespace {

constexpr std::size_t BUCKETS_AT_FIRST = 64;
// The add that finds 128 entries in 64 buckets doubles the table to 128 buckets before it inserts.
constexpr std::size_t ENTRIES_PER_BUCKET = 2;

std::size_t bucket_of(const file_identity& file, std::size_t bucket_count)
{
    // Inode numbers are mostly consecutive: mixed, so that the low bits
    // spread them. In 32 bits, which a 32-bit device multiplies at once.
    std::uint32_t mixed = (static_cast<std::uint32_t>(file.inode) ^
                           static_cast<std::uint32_t>(file.inode >> 32) ^
                           static_cast<std::uint32_t>(file.device) * 0x85ebca6bU) *
                          0x9e3779b1U;
    // The multiplication carries differences upwards, so the high half is folded into the low bits
    // that the mask keeps (63 for 64 buckets). Masking needs a power of two.
    return (mixed ^ (mixed >> 16)) & (bucket_count - 1);
}

bool same_file(const file_identity& a, const file_identity& b)
{
    return a.device == b.device && a.inode == b.inode;
}

// A table of `bucket_count` chains holding the entries of the old one.
bool rebuild(pending_index& index, std::size_t bucket_count)
{
    // Allocated before the old table is touched, so a failure leaves the index as it was.
    auto* buckets = static_cast<pending_chain*>(std::calloc(bucket_count, sizeof(pending_chain)));
    if (buckets == nullptr)
        return false;
    for (std::size_t i = 0; i < bucket_count; ++i)
        LIST_INIT(&buckets[i]);
    for (std::size_t i = 0; i < index.bucket_count; ++i) {
        // Each entry leaves its old chain before it joins the new one, because both use the same
        // link field.
        while (pending_judgement* entry = LIST_FIRST(&index.buckets[i])) {
            LIST_REMOVE(entry, same_bucket);
            LIST_INSERT_HEAD(&buckets[bucket_of(entry->write.identity, bucket_count)], entry,
                             same_bucket);
        }
    }
    std::free(index.buckets);
    index.buckets = buckets;
    index.bucket_count = bucket_count;
    return true;
}

}  // namespace

bool indexable(const pending_judgement& entry)
{
    return entry.write.identity.known &&
           (entry.write.kind == write_kind::created || entry.write.kind == write_kind::opened);
}

bool index_add(pending_index& index, pending_judgement& entry)
{
    if (index.buckets == nullptr && !rebuild(index, BUCKETS_AT_FIRST))
        return false;
    if (pending_judgement* replaced = index_find(index, entry.write.identity, entry.write.kind))
        index_remove(index, *replaced);
    // Growing is best effort: a table that cannot grow only has longer chains.
    if (index.count >= index.bucket_count * ENTRIES_PER_BUCKET &&
        index.bucket_count < PENDING_INDEX_BUCKETS_MAX)
        rebuild(index, index.bucket_count * 2);
    LIST_INSERT_HEAD(&index.buckets[bucket_of(entry.write.identity, index.bucket_count)], &entry,
                     same_bucket);
    entry.indexed = true;
    ++index.count;
    return true;
}

void index_remove(pending_index& index, pending_judgement& entry)
{
    if (!entry.indexed)
        return;
    // The entry's own links are enough to unlink it, so no bucket is computed.
    LIST_REMOVE(&entry, same_bucket);
    entry.indexed = false;
    // A table grown for a burst is given back once the burst is judged.
    if (--index.count == 0 && index.bucket_count > BUCKETS_AT_FIRST)
        index_release(index);
}

// The kind is compared too, since one file can have a created and an opened entry at once, in the
// same chain.
pending_judgement* index_find(const pending_index& index, const file_identity& file,
                              write_kind kind)
{
    if (index.buckets == nullptr || !file.known)
        return nullptr;
    pending_judgement* entry;
    LIST_FOREACH(entry, &index.buckets[bucket_of(file, index.bucket_count)], same_bucket)
        if (entry->write.kind == kind && same_file(entry->write.identity, file))
            return entry;
    return nullptr;
}

void index_release(pending_index& index)
{
    std::free(index.buckets);
    index.buckets = nullptr;
    index.bucket_count = 0;
    index.count = 0;
}
