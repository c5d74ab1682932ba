// The restricted Markdown rendering: CommonMark only, raw HTML shown as its literal text, links
// inert, and images drawn only from inline data URLs.
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import type { ComponentProps } from "react";

export function markdownUrlTransform(url: string): string {
  return url.startsWith("data:image/") ? url : defaultUrlTransform(url);
}

function InertLink({ href, children }: ComponentProps<"a">) {
  return (
    <span className="text-accent underline decoration-dotted" title={href ?? ""}>
      {children}
    </span>
  );
}

function InlineImage({ src, alt }: ComponentProps<"img">) {
  const url = typeof src === "string" ? src : "";
  if (url.startsWith("data:")) return <img src={url} alt={alt ?? ""} className="max-h-[320px]" />;
  return (
    <span className="inline-block rounded border border-hairline px-1.5 text-dim italic" title={url}>
      {"🖼 "}
      {alt || "image"}
      {" — only inline data: images are shown"}
    </span>
  );
}

function InlineCode({ className, children }: ComponentProps<"code">) {
  // Code inside a fenced block carries a language class or sits in a pre; both keep the block look.
  return <code className={className ?? "rounded bg-raised px-1 font-mono text-[0.92em]"}>{children}</code>;
}

const shared: Components = {
  a: InertLink,
  img: InlineImage,
  code: InlineCode,
};

export const resultMarkdownComponents: Components = {
  ...shared,
  h1: ({ children }) => <h1 className="font-mono font-semibold text-[1.2em]">{children}</h1>,
  h2: ({ children }) => <h2 className="font-mono font-semibold text-[1.12em]">{children}</h2>,
  h3: ({ children }) => <h3 className="font-mono font-semibold text-[1.04em]">{children}</h3>,
  h4: ({ children }) => <h4 className="font-mono font-semibold text-[1em]">{children}</h4>,
  h5: ({ children }) => <h5 className="font-mono font-semibold text-[0.96em]">{children}</h5>,
  h6: ({ children }) => <h6 className="font-mono font-semibold text-[0.96em] text-dim">{children}</h6>,
  p: ({ children }) => <p className="my-1.5">{children}</p>,
  ul: ({ children }) => <ul className="list-disc pl-5">{children}</ul>,
  ol: ({ children }) => <ol className="list-decimal pl-5">{children}</ol>,
  pre: ({ children }) => <pre className="overflow-x-auto rounded bg-raised p-2 font-mono">{children}</pre>,
  blockquote: ({ children }) => (
    <blockquote className="border-l-2 border-hairline pl-3 text-dim">{children}</blockquote>
  ),
  hr: () => <hr className="border-hairline" />,
};

export const descriptionMarkdownComponents: Components = {
  ...shared,
  p: ({ children }) => <span className="block">{children}</span>,
  strong: ({ children }) => <strong className="font-semibold">{children}</strong>,
  em: ({ children }) => <em className="italic">{children}</em>,
  ul: ({ children }) => <ul className="list-disc pl-5 text-[12.5px]">{children}</ul>,
  ol: ({ children }) => <ol className="list-decimal pl-5 text-[12.5px]">{children}</ol>,
};

/** Markdown through the restricted rendering with the given element map. */
/** Said, above the plain text, when a text is beyond what the Markdown renderer can draw in time. */
export const MARKDOWN_AS_TEXT_NOTICE = "Nested too deeply to draw as Markdown — shown as text.";

/** Deeper block nesting than this (quotes, lists, indentation at the start of a line), or more
 * emphasis marks than that, takes the renderer seconds to minutes or more than the script stack:
 * such a text is shown as it is. */
const MAX_LINE_PREFIX = 64;
const MAX_EMPHASIS_MARKS = 4000;
const CONTAINER_PREFIX = /^(?:[ \t]|>|[-*+](?=[ \t])|\d{1,9}[.)](?=[ \t]))*/;

export function tooDeepForMarkdown(text: string): boolean {
  let marks = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if ((code === 42 || code === 95) && ++marks > MAX_EMPHASIS_MARKS) return true; // "*" and "_"
  }
  for (let start = 0; start < text.length; ) {
    const end = text.indexOf("\n", start);
    const line = text.slice(start, end < 0 ? text.length : end);
    if (CONTAINER_PREFIX.exec(line)![0].length > MAX_LINE_PREFIX) return true;
    start = end < 0 ? text.length : end + 1;
  }
  return false;
}

export function RestrictedMarkdown({ text, components }: { text: string; components: Components }) {
  if (tooDeepForMarkdown(text)) {
    return (
      <div>
        <p data-testid="markdown-as-text" className="mb-1 text-[11.5px] text-warn">
          {MARKDOWN_AS_TEXT_NOTICE}
        </p>
        <pre className="m-0 whitespace-pre-wrap break-all select-text font-mono">{text}</pre>
      </div>
    );
  }
  return (
    <Markdown components={components} urlTransform={markdownUrlTransform}>
      {text}
    </Markdown>
  );
}
