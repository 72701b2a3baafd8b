# Writers of the phase with a create delay of 1 s; expected.txt has what
# each line must give.
set -e
echo keep > /data/kept.txt                    # created and left: reported after the delay
echo gone > /data/moved.txt
mv /data/moved.txt /data/moved.done           # renamed away before the delay: nothing
: > /data/empty.txt                           # left empty: nothing
echo t > /data/b.tmp                          # temporary name: a debug line only
echo more >> /data/existing.txt               # modified: reported at once
