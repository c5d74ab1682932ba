export { Button, buttonClasses, type ButtonProps, type ButtonSize, type ButtonVariant } from "./button";
export { cn } from "./cn";
export {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogOverlay,
  DialogPortal,
  DialogTitle,
  DialogTrigger,
} from "./dialog";
export { Input } from "./input";
export { Label } from "./label";
export { Textarea } from "./textarea";
export { textFieldAttributes } from "./textFieldAttributes";
export { ToggleSwitch, type ToggleSwitchProps } from "./ToggleSwitch";
export { TooltipLayer } from "./TooltipLayer";
