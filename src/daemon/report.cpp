/*
 * Groups complaints by executable and then by file. build_report() pulls entries from the reader,
 * and take_entry() checks each one, undoes its escapes, finds or adds its executable and file row
 * through hash indexes, and counts it. The plain arrays own the rows while the indexes only link
 * them, so the final sort moves pointers and leaves the rows where they are. Once the table
 * exists, a reached limit or short memory shows up in counts and flags instead of ending the
 * report. free_report() releases the whole structure.
 */
#include "daemon/report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "daemon/report_table.h"

namespace {

bool copy_text(std::string_view text, raw_text& into)
{
    // The extra byte keeps an empty text from asking for zero bytes, where a null result need not
    // mean failure. The copy is not terminated; its length is in `size`.
    into.data = static_cast<char*>(std::malloc(text.size() + 1));
    if (into.data == nullptr)
        return false;
    if (!text.empty())
        std::memcpy(into.data, text.data(), text.size());
    into.size = text.size();
    return true;
}

// The mask picks a bucket because the size is a power of two: hash 130 in 64 buckets gives 130 &
// 63 = 2. Full hashes are compared before matches(), which spares most text comparisons within a
// chain.
template <typename T, typename Matches>
T* index_find(const chained_index<T>& index, std::uint64_t hash, Matches matches)
{
    if (index.size == 0)
        return nullptr;
    for (T* item = index.buckets[hash & (index.size - 1)]; item != nullptr; item = item->next_in_bucket)
        if (item->hash == hash && matches(*item))
            return item;
    return nullptr;
}

// False, with nothing changed, when memory for more buckets is short.
template <typename T>
bool index_add(chained_index<T>& index, T* item)
{
    // Grows once there is an item per bucket: the 65th item takes 64 buckets to 128, and an item
    // with hash 70 then moves from bucket 6 to bucket 70.
    if (index.count >= index.size) {
        std::size_t size = index.size == 0 ? 64 : 2 * index.size;
        T** buckets = static_cast<T**>(std::calloc(size, sizeof(T*)));
        if (buckets == nullptr)
            return false;
        for (std::size_t i = 0; i < index.size; ++i)
            while (T* moved = index.buckets[i]) {
                // The old bucket takes over the successor before next_in_bucket is overwritten;
                // otherwise the rest of the chain would be lost.
                index.buckets[i] = moved->next_in_bucket;
                moved->next_in_bucket = buckets[moved->hash & (size - 1)];
                buckets[moved->hash & (size - 1)] = moved;
            }
        std::free(index.buckets);
        index.buckets = buckets;
        index.size = size;
    }
    T*& bucket = index.buckets[item->hash & (index.size - 1)];
    item->next_in_bucket = bucket;
    bucket = item;
    ++index.count;
    return true;
}

// Grows an array of pointers by half again; false, unchanged, without memory.
template <typename T>
bool make_room(T**& items, int count, int& room)
{
    if (count < room)
        return true;
    int wanted = room < 16 ? 16 : room + room / 2;
    auto* grown = static_cast<T**>(std::realloc(items, static_cast<std::size_t>(wanted) * sizeof(T*)));
    // A failed realloc leaves the old block valid, so `items` is replaced only after this check.
    if (grown == nullptr)
        return false;
    items = grown;
    room = wanted;
    return true;
}

// FNV-1a over the parts of a key; a part's size goes in too, so that no two
// different keys are one byte string.
struct key_hash {
    std::uint64_t value = 14695981039346656037ull;
    void add(std::string_view part)
    {
        for (char c : part) {
            value ^= static_cast<unsigned char>(c);
            value *= 1099511628211ull;
        }
        // Without the size, the parts "ab", "c" would feed in the same bytes as "a", "bc".
        add_number(part.size());
    }
    void add_number(std::uint64_t number)
    {
        for (int i = 0; i < 8; ++i, number >>= 8) {
            value ^= number & 0xff;
            value *= 1099511628211ull;
        }
    }
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A field with the daemon's \xHH escapes undone, into `room` (at least the
// field's size): every other byte stays as it is, so that a field that is not
// the daemon's is escaped afresh when written.
std::string_view unescaped(std::string_view field, char* room)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // All four characters must lie within the field: "\x41" becomes "A", while a cut "\x4" at
        // the end is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' &&
            hex_value(field[i + 2]) >= 0 && hex_value(field[i + 3]) >= 0) {
            room[used++] = static_cast<char>(hex_value(field[i + 2]) * 16 + hex_value(field[i + 3]));
            i += 3;
        } else {
            room[used++] = field[i];
        }
    }
    return {room, used};
}

bool same(const raw_text& text, std::string_view other)
{
    return text.view() == other;
}

// What makes a file row distinct: the same path under another executable, working directory,
// verification mark or operation gets a row of its own. The views are borrowed, so a key holds
// only while the text behind them is unchanged.
struct file_key {
    report_executable* owner;
    std::string_view path;
    bool has_cwd;
    std::string_view cwd;
    bool unverified;
    bool created;

    std::uint64_t hash() const
    {
        key_hash h;
        // The address can serve as identity because each executable is allocated singly and stays
        // put when the pointer array grows or is sorted.
        h.add_number(reinterpret_cast<std::uintptr_t>(owner));
        h.add(path);
        h.add(has_cwd ? cwd : std::string_view());
        // Each flag has its own bit: a created, unverified file without a cwd gives 2 | 4 = 6.
        h.add_number((has_cwd ? 1u : 0u) | (unverified ? 2u : 0u) | (created ? 4u : 0u));
        return h.value;
    }
    bool matches(const report_file& file) const
    {
        return file.owner == owner && same(file.path, path) && file.has_cwd == has_cwd &&
               (!has_cwd || same(file.cwd, cwd)) && file.unverified == unverified &&
               file.created == created;
    }
};

report_file* find_file(report_table& table, const file_key& key)
{
    return index_find(table.files_by_key, key.hash(),
                      [&](const report_file& file) { return key.matches(file); });
}

std::uint64_t executable_hash(bool known, std::string_view exe)
{
    key_hash h;
    h.add_number(known ? 1 : 0);
    h.add(exe);
    return h.value;
}

// Null means that the executable is new and could not be added, for the limit or for memory. At
// the limit, those already listed are still found.
report_executable* find_or_add_executable(report_table& table, bool known, std::string_view exe)
{
    std::uint64_t hash = executable_hash(known, exe);
    report_executable* found = index_find(table.executables_by_name, hash, [&](const report_executable& e) {
        return e.known == known && same(e.exe, exe);
    });
    if (found != nullptr || table.executable_count >= REPORT_EXECUTABLES_MAX)
        return found;
    // Room is made before the item is indexed, so that storing the pointer at the end cannot fail.
    if (!make_room(table.executables, table.executable_count, table.executable_room))
        return nullptr;
    auto* added = new (std::nothrow) report_executable;
    if (added == nullptr)
        return nullptr;
    added->hash = hash;
    added->known = known;
    // Indexing comes last: if it fails, no bucket points at the item deleted below.
    if (!copy_text(exe, added->exe) || !index_add(table.executables_by_name, added)) {
        std::free(added->exe.data);
        delete added;
        return nullptr;
    }
    table.executables[table.executable_count++] = added;
    return added;
}

// Keeps distinct names in the order they first came. The limit is tested before the copy, which
// would otherwise write past the array; more_comms says that a name was dropped, for the limit or
// for memory.
void note_comm(report_executable& executable, std::string_view comm)
{
    for (int i = 0; i < executable.comm_count; ++i)
        if (same(executable.comms[i], comm))
            return;
    if (executable.comm_count == REPORT_COMMS_MAX ||
        !copy_text(comm, executable.comms[executable.comm_count])) {
        executable.more_comms = true;
        return;
    }
    ++executable.comm_count;
}

// The file's row, added when new; null when it cannot be listed.
report_file* file_row(report_table& table, const file_key& key)
{
    if (report_file* known = find_file(table, key))
        return known;
    report_executable& owner = *key.owner;
    if (table.file_count >= REPORT_FILES_MAX ||
        !make_room(owner.files, owner.file_count, owner.file_room))
        return nullptr;
    auto* added = new (std::nothrow) report_file;
    if (added == nullptr)
        return nullptr;
    added->hash = key.hash();
    added->owner = key.owner;
    added->has_cwd = key.has_cwd;
    added->unverified = key.unverified;
    added->created = key.created;
    if (!copy_text(key.path, added->path) || (key.has_cwd && !copy_text(key.cwd, added->cwd)) ||
        !index_add(table.files_by_key, added)) {
        std::free(added->path.data);
        std::free(added->cwd.data);
        delete added;
        return nullptr;
    }
    // A file both created and modified has two rows but counts once: the second row finds its
    // counterpart and skips the increment. Rows that differ in cwd or verification count
    // separately.
    file_key other_operation = key;
    other_operation.created = !key.created;
    if (find_file(table, other_operation) == nullptr)
        ++owner.distinct_files;
    owner.files[owner.file_count++] = added;
    ++table.file_count;
    return added;
}

// Measures the fields still escaped; unescaping never lengthens a field, so the limit holds for
// the results too.
bool too_long(const complaint_fields& entry)
{
    for (std::string_view field : {entry.exe, entry.comm, entry.path, entry.cwd, entry.operation,
                                   entry.path_verified})
        if (field.size() > REPORT_FIELD_MAX)
            return true;
    return false;
}

void take_entry(report_table& table, const complaint_fields& entry)
{
    bool created = entry.operation == "created";
    bool unverified = entry.path_verified == "no";
    // An entry needs a path, an operation of "created" or "modified", and path_verified either
    // absent (null data) or exactly "no". Anything else is counted as not understood and touches
    // no row.
    if (too_long(entry) || entry.path.empty() || (!created && entry.operation != "modified") ||
        (entry.path_verified.data() != nullptr && !unverified)) {
        ++table.not_understood;
        return;
    }
    // Counted before a row is sought, so the total includes the complaints left out below.
    ++table.complaints;
    bool known = !entry.exe.empty();
    report_executable* executable =
        find_or_add_executable(table, known, unescaped(entry.exe, table.exe_room));
    if (executable == nullptr) {
        ++table.left_out;
        return;
    }
    report_executable& e = *executable;
    // Must be read before the counts go up: their sum is zero only until the executable's first
    // complaint, when neither time has been set. Both bounds are compared because nothing here
    // relies on entries arriving in time order.
    bool first = e.created + e.modified == 0;
    if (first || entry.realtime_usec < e.first_usec)
        e.first_usec = entry.realtime_usec;
    if (first || entry.realtime_usec > e.last_usec)
        e.last_usec = entry.realtime_usec;
    ++(created ? e.created : e.modified);
    if (!entry.comm.empty())
        note_comm(e, unescaped(entry.comm, table.comm_room));
    // Path and cwd are unescaped into separate buffers because the key holds both at once; a new
    // row copies them, so the next entry can reuse the buffers. Null data marks an absent cwd, as
    // distinct from an empty one.
    file_key key{executable, unescaped(entry.path, table.path_room), entry.cwd.data() != nullptr,
                 unescaped(entry.cwd, table.cwd_room), unverified, created};
    if (report_file* file = file_row(table, key)) {
        ++file->count;
    } else {
        // The executable's counts and times already include this complaint; only its file row is
        // missing.
        ++e.unlisted;
        ++table.left_out;
    }
}

bool bytes_before(std::string_view a, std::string_view b)
{
    return a < b;  // as unsigned bytes: string_view compares by char_traits<char>, memcmp
}

// Most files first, then most complaints, then by name.
bool executable_first(const report_executable* a, const report_executable* b)
{
    // An executable with 3 files and 3 complaints thus comes before one with 2 files and 50
    // complaints.
    if (a->distinct_files != b->distinct_files)
        return a->distinct_files > b->distinct_files;
    long a_complaints = a->created + a->modified, b_complaints = b->created + b->modified;
    if (a_complaints != b_complaints)
        return a_complaints > b_complaints;
    if (a->known != b->known)
        return a->known;
    return bytes_before(a->exe.view(), b->exe.view());
}

// By path, then rows without a cwd, then by cwd, verified before unverified, created before
// modified. Rows of one executable differ in at least one of these, so the result does not depend
// on the order of arrival, though std::sort is not stable.
bool file_first(const report_file* a, const report_file* b)
{
    if (a->path.view() != b->path.view())
        return bytes_before(a->path.view(), b->path.view());
    if (a->has_cwd != b->has_cwd)
        return !a->has_cwd;
    if (a->cwd.view() != b->cwd.view())
        return bytes_before(a->cwd.view(), b->cwd.view());
    if (a->unverified != b->unverified)
        return !a->unverified;
    return a->created && !b->created;
}

void sort_table(report_table& table)
{
    std::sort(table.executables, table.executables + table.executable_count, executable_first);
    for (int i = 0; i < table.executable_count; ++i) {
        report_executable& e = *table.executables[i];
        std::sort(e.files, e.files + e.file_count, file_first);
    }
}

}  // namespace

// Null means there was no memory for the table, with read_error left at 0. When the reader fails,
// its negative result goes into read_error and the rows gathered so far are still sorted and
// returned. The result is released with free_report().
report_table* build_report(const complaint_reader& reader, std::uint64_t since_usec,
                           int& read_error)
{
    read_error = 0;
    auto* table = new (std::nothrow) report_table;
    if (table == nullptr)
        return nullptr;
    complaint_fields entry;
    int got;
    // Entries older than since_usec are skipped before any check, so they do not count as not
    // understood either; one exactly at since_usec is taken.
    while ((got = reader.next(reader.source, entry)) > 0)
        if (entry.realtime_usec >= since_usec)
            take_entry(*table, entry);
    if (got < 0)
        read_error = got;
    sort_table(*table);
    return table;
}

void free_report(report_table* table)
{
    if (table == nullptr)
        return;
    for (int i = 0; i < table->executable_count; ++i) {
        report_executable* e = table->executables[i];
        for (int f = 0; f < e->file_count; ++f) {
            std::free(e->files[f]->path.data);
            std::free(e->files[f]->cwd.data);
            delete e->files[f];
        }
        std::free(e->files);
        for (int c = 0; c < e->comm_count; ++c)
            std::free(e->comms[c].data);
        std::free(e->exe.data);
        delete e;
    }
    std::free(table->executables);
    // The chains link rows already freed through the arrays, so only the bucket arrays remain to
    // be released.
    std::free(table->executables_by_name.buckets);
    std::free(table->files_by_key.buckets);
    delete table;
}

long report_complaint_count(const report_table& table)
{
    return table.complaints;
}

long report_not_understood(const report_table& table)
{
    return table.not_understood;
}

// Complaints whose executable or file row could not be listed; they are also part of
// report_complaint_count().
long report_left_out(const report_table& table)
{
    return table.left_out;
}

