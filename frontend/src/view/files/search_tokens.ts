// The numbering of Quick Filter searches, which every File Panel of the page shares: the page
// makes one and hands it to every panel.

/**
 * Numbers the Quick Filter's searches for the page's whole life. The back end reports a search
 * to its Workfolder, whichever panel asked: a panel opened again on that Workfolder must never
 * take a number an earlier panel's search still reports under.
 */
export function searchTokens(): () => number {
  let last = 0;
  return () => {
    last += 1;
    return last;
  };
}
