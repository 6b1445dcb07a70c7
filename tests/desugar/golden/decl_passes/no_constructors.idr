-- passes: deriving
data V where

%runElab derive "V" [Eq, Ord, Show, Parse]
