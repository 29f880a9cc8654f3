import { FileText, Folder, Mail, Table2, Zap, type LucideIcon, type LucideProps } from 'lucide-react'

const iconOfName: Readonly<Record<string, LucideIcon>> = {
  table: Table2,
  bolt: Zap,
  file: FileText,
  folder: Folder,
  mail: Mail,
}

/** The icon for a backend icon name; an unknown, empty or missing name gets the bolt. */
export function automationIconFor(name: string | null | undefined): LucideIcon {
  return (name != null && Object.hasOwn(iconOfName, name) ? iconOfName[name] : undefined) ?? Zap
}

export type AutomationIconProps = Omit<LucideProps, 'name' | 'size'> & {
  name?: string | null
  size?: number
}

export function AutomationIcon({ name, size = 20, ...props }: AutomationIconProps) {
  const Icon = automationIconFor(name)
  return <Icon data-slot="automation-icon" size={size} strokeWidth={1.75} aria-hidden {...props} />
}
