# Writers of the phase with a create delay and a modify delay of 1 s;
# expected.txt has what each line must give.
set -e
echo keep > /data/kept.txt                    # created and left: reported after the delay
echo gone > /data/moved.txt
mv /data/moved.txt /data/moved.done           # renamed away before the delay: nothing
: > /data/empty.txt                           # left empty: nothing
echo t > /data/b.tmp                          # temporary name: a debug line only
echo more >> /data/existing.txt               # appended: reported after the delay
echo new > /data/rewritten.txt                # truncated and written: reported after the delay
: >> /data/opened.txt                         # opened for writing, left as it was: nothing
truncate -s 0 /data/emptied.txt               # opened, emptied by ftruncate: reported after the delay
echo more >> /data/replaced.txt               # modified, then replaced by a rename in time:
echo whole > /data/replaced.new               #   nothing for either name
mv /data/replaced.new /data/replaced.txt
mknod /data/null c 1 3                        # a device node: a debug line only
echo x > /data/null
mkfifo /data/fifo                             # a FIFO, opened for reading and writing
: <> /data/fifo                               #   (no reader to wait for): a debug line only
mkdir /data/late                              # a tmpfs mounted after the daemon's rules,
mount -t tmpfs late /data/late                #   taken into them at the change of the
sleep 1                                       #   mounts: its file a debug line only, which
echo x > /data/late/volatile                  #   only an audited write gives
