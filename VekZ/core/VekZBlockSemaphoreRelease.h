// For the owners of a recursive lock that destroy it once they hold it (the disposal of a
// tiled buffer): the thread that released the lock to them may still be finishing its release
// (a last look at the sleepers) when they take it. Waiting here before the memory goes makes
// the destruction safe. Releases are counted per stripe of lock addresses, so a wait may also
// last out a release of another lock on the same stripe (which never blocks).
#pragma once

class VekZBlockSemaphore;

// Returns once no release of `lock` is under way. The caller holds the lock.
void VekZBlockSemaphoreAwaitReleases(const VekZBlockSemaphore* lock);
