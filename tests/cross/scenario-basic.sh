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
for name in a.tmp a.temp a.tmp.1 settings.json.Ab12Cd b.c/x_tmp; do
  echo t > "$name"                            # temporary names: nothing
done
echo t > a.TMP                                # not temporary: the test is case-sensitive
echo t > x_tmp                                # not temporary: no '.' in the path
cat /data/read.txt > /dev/null                # read only: nothing
echo again > /data/created.txt                # a recent path again: nothing
echo s > "with space.txt"                     # hex-encoded by the kernel
echo n > "new
line.txt"                                     # reported with the newline escaped
echo x | tee /data/by-tee.txt > /dev/null     # ignored process (-i tee): nothing
echo x > /data/skip.me                        # ignored file name (-f skip.me): nothing
qw-guest call openat /data/by-openat.txt
qw-guest call excl /data/existing.txt         # failed exclusive create: nothing
qw-guest call tmpfile /data                   # unnamed file linked into place: nothing
qw-guest call truncate /data/by-truncate.txt
if [ "$(uname -m)" != aarch64 ]; then         # the calls only 32-bit ARM has
  qw-guest call open /data/by-open.txt
  qw-guest call creat /data/by-creat.txt
  qw-guest call truncate64 /data/by-truncate64.txt
fi
