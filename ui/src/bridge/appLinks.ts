// Fixed addresses opened in the system browser with BackendApi.openExternal; never shown as text.
export const AppLinks = {
  website: "https://korvane.velmora.dev",
  changelog: "https://korvane.velmora.dev/changelog",
  docs: "https://korvane.velmora.dev/docs",
  supportMail: "mailto:support@velmora.dev",
  issues: "https://korvane.velmora.dev/feedback",
  privacy: "https://korvane.velmora.dev/privacy",
} as const;

export type AppLinkKey = keyof typeof AppLinks;
