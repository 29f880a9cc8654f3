import { clsx, type ClassValue } from 'clsx'
import { extendTailwindMerge } from 'tailwind-merge'

// The merger must know the program's own theme names, or a caller's `rounded-full` would not
// replace `rounded-brand`.
const mergeClasses = extendTailwindMerge({
  extend: {
    theme: {
      radius: ['brand'],
      ease: ['brand'],
    },
  },
})

/** Joins class values; where two classes set the same property, the later one wins. */
export function cn(...inputs: ClassValue[]): string {
  return mergeClasses(clsx(inputs))
}
