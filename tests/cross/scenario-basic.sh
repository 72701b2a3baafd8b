# Writers of the first phase, run by the guest's shell after the daemon
# reported ready; the complaints each line must give are in expected.txt.
set -e
cd /data
echo new > /data/created.txt                  # created, absolute name
echo more 1<> /data/existing.txt              # opened for writing, not truncated
echo tail >> /data/appended.txt               # appended
truncate -s 2 /data/truncated.txt             # truncated, by truncate
echo r > relative.txt                         # relative name in the working directory
mkdir sub && echo s > sub/inner.txt           # relative name with a directory part
mkdir b.c
for name in a.tmp a.temp a.tmp.1 settings.json.Ab12Cd b.c/y.tmp; do
  echo t > "$name"                            # temporary names: nothing
done
echo t > b.c/x_tmp                            # not temporary: the dot is the directory's
echo t > a.TMP                                # not temporary: the test is case-sensitive
echo t > x_tmp                                # not temporary: no '.' in the name
cat /data/read.txt > /dev/null                # read only: nothing
echo again > /data/created.txt                # a recent path again: nothing
echo s > "with space.txt"                     # hex-encoded by the kernel
echo n > "new
line.txt"                                     # reported with the newline escaped
echo x | tee /data/by-tee.txt > /dev/null     # ignored process (-i tee): nothing
echo x > /data/skip.me                        # ignored file name (-f skip.me): nothing
# The calls of one writer program, in DIRECTORY; 32-bit ARM has three more.
calls() {  # PROGRAM ABI DIRECTORY
  "$1" call openat "$3/by-openat.txt"
  "$1" call excl /data/existing.txt           # failed exclusive create: nothing
  "$1" call tmpfile "$3"                      # unnamed file linked into place: nothing
  "$1" call truncate "$3/by-truncate.txt"
  if [ "$2" = armhf ]; then
    "$1" call open "$3/by-open.txt"
    "$1" call creat "$3/by-creat.txt"
    "$1" call truncate64 "$3/by-truncate64.txt"
  fi
}
calls qw-guest "$QW_ABI" /data
if [ -n "$QW_OTHER_ABI" ]; then               # writers of the kernel's other ABI
  dir=/data/$QW_OTHER_ABI
  busybox-$QW_OTHER_ABI sh -c "echo new > $dir/by-sh.txt"
  busybox-$QW_OTHER_ABI truncate -s 2 $dir/truncated.txt
  calls qw-guest-$QW_OTHER_ABI $QW_OTHER_ABI $dir
fi
