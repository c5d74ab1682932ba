import type { Theme } from "../bridge/types";

const LIGHT = "#f6f7f9";
const DARK = "#14171c";

/** A small picture of the window in a theme; auto shows light and dark side by side. */
export function ThemeSwatch({ theme }: { theme: Theme }) {
  const background = theme === "dark" ? DARK : theme === "light" ? LIGHT : `linear-gradient(105deg, ${LIGHT} 50%, ${DARK} 50%)`;
  const [bar, shortBar] = theme === "dark" ? ["#3a3f47", "#2a2e35"] : ["#e4e6ea", "#eceef1"];
  return (
    <div aria-hidden="true" className="relative h-[46px] overflow-hidden rounded-md p-1.5" style={{ background }}>
      <div className="h-1.5 w-full rounded-sm" style={{ background: bar }} />
      <div className="mt-1 h-1.5 w-3/5 rounded-sm" style={{ background: shortBar }} />
      <div className="absolute bottom-1.5 left-1.5 size-2 rounded-full" style={{ background: "#4b57d6" }} />
    </div>
  );
}
