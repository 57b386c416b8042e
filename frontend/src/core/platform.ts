// What paths look like on the platform the page was built for. Every rule of the page that
// compares, checks or writes out a path asks this module, so that a path the back end treats as
// one item is one item here too. The platform comes from a constant the build defines; guessing
// from the user agent would let one misread machine send a save to another file.

declare const __PLATFORM__: Platform;

/** The platforms whose path rules the page knows. */
export type Platform = "windows" | "linux";

/** How paths behave on one platform. */
export interface PathRules {
  /** The separator of native absolute paths. */
  readonly separator: "\\" | "/";
  /** Characters that a relative path may not hold at all ("/" is the only separator it uses). */
  readonly refused: readonly string[];
  /** Whether two paths that differ only in letter case name the same item. */
  readonly ignoreCase: boolean;
}

const windowsRules: PathRules = { separator: "\\", refused: ["\\", ":"], ignoreCase: true };

// On Linux "\" and ":" are ordinary characters in names, and the file system tells "A" from "a":
// merging them would open, save or prune the wrong file.
const linuxRules: PathRules = { separator: "/", refused: [], ignoreCase: false };

/** The path rules of a platform. */
export function pathRulesFor(platform: Platform): PathRules {
  return platform === "windows" ? windowsRules : linuxRules;
}

/** The platform this page was built for. */
export const PLATFORM: Platform = __PLATFORM__;

/** The path rules of the platform this page was built for. */
export const pathRules: PathRules = pathRulesFor(PLATFORM);

/** The form in which paths are compared: two paths name the same item exactly when their keys are equal. */
export function pathKey(path: string, rules: PathRules = pathRules): string {
  return rules.ignoreCase ? path.toLowerCase() : path;
}
