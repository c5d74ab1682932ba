// Every single-line field and text area: no automatic capitals, corrections or spell checking
// (server names, commands, URLs and JSON are typed here).
export const textFieldAttributes = {
  autoCapitalize: "off",
  autoCorrect: "off",
  spellCheck: false,
} as const;
