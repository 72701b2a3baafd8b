# Writers of the f2fs phases, in QW_F2FS_DIR on the f2fs disk (below the
# watched /data), where guest-init.sh made existing, rewritten and
# sub/inner before the first daemon started. Run judged at once and with
# both delays, each in a directory of its own; expected.txt has what each
# line must give.
set -e
w=${QW_F2FS_DIR:?}
echo x > "$w/plain"                           # created
echo x > "$w/rewritten"                       # an existing file truncated and written
echo x >> "$w/existing"                       # appended
# Through a descriptor of $w/sub, from the working directory /: a creation,
# one with "..", and an existing file opened for writing.
(cd / && qw-writer openat "$w/sub" viadirfd)
(cd / && qw-writer openat "$w/sub" ../viaup)
(cd / && qw-writer openat-existing "$w/sub" inner)
echo x > "$w/./dot"                           # "." in an absolute name
echo x > "$w/sub/../up"                       # ".." in an absolute name
(cd "$w/sub" && echo x > ../relative)         # ".." in a relative name
