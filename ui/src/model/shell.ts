// Words for a POSIX shell. Text pasted into a terminal (a copied command line, a set-up line)
// carries paths and names from outside: each one is a single word that the shell expands nowhere.

/**
 * A word for a POSIX shell: bare when it has only harmless characters, else in single quotes ("'"
 * as '\''). A leading "=" is quoted: zsh reads "=ls" as the path of the ls command.
 */
export function shellWord(s: string): string {
  if (/^[A-Za-z0-9_\-.,:/@%+][A-Za-z0-9_\-.,:/@%+=]*$/.test(s)) return s;
  return `'${s.replace(/'/g, `'\\''`)}'`;
}
